// The names the engine gives to what it leaves in an output folder beside the extracted files.
// Whoever reads an output folder (the share, the report's readers) takes them from here rather
// than spelling them again.
#pragma once

#include <string_view>

#include "extractor/kept_state_names.h"

namespace zelvan {

// A file being written, or left unfinished by a run that stopped, is "<final name>.zelvan-part"
// (or "<final name>.<n>.zelvan-part" for a later version, output_naming.h).
inline constexpr std::string_view kPartFileSuffix = ".zelvan-part";

// The session report, at the top of the output folder.
inline constexpr std::string_view kReportFileName = "zelvan-extraction-report.json";

// Whether `name`, the last level of a path, is a part file's name.
inline bool is_part_file_name(std::string_view name) { return name.ends_with(kPartFileSuffix); }

// Whether `name`, one level of a path in an output folder, is a file or folder the engine keeps
// there for its own use: bookkeeping that is no output and is offered to nobody (the share
// neither lists it, nor zips it, nor serves anything at or below it). So far the kept states and
// the folder's ledger (kept_state_names.h); whatever else the engine adds of that kind is named
// here.
inline bool is_engine_internal_name(std::string_view name) { return is_kept_state_name(name); }

}  // namespace zelvan
