// Pruning of the log directory to the newest session logs.
//
// A session log is a file named "session-<anything>.jsonl" (exact case, valid UTF-8) whose
// modification time can be read; nothing else in the directory is touched. The newest `keep`
// logs stay; each older one is deleted together with its "<name>.report.json" companion. Every
// failure is ignored: pruning is best effort and never stops an extraction.
#pragma once

#include <cstddef>
#include <filesystem>

namespace zelvan {

inline constexpr size_t kKeptSessionLogs = 30;

void prune_session_logs(const std::filesystem::path& log_dir, size_t keep = kKeptSessionLogs);

}  // namespace zelvan
