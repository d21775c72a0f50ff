// The two questions the interface asks about diagnostics. Both may run on any thread; they share
// nothing with a running recorder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace zelvan {

// The log directory as text, after creating it with all missing parents; the creation error's
// text otherwise ("Permission denied (os error 13)").
[[nodiscard]] Result<std::string> get_diagnostic_log_dir();

// The whole text of the output folder's "zelvan-extraction-report.json", unparsed; nullopt when it
// does not exist or its metadata cannot be read; an error for a file that cannot be read or is not
// valid UTF-8. Never creates anything.
[[nodiscard]] Result<std::optional<std::string>> read_last_diagnostic_report(
    const std::filesystem::path& output_dir);

}  // namespace zelvan
