// DiagnosticRecorder: the diagnostics of one extraction session, and the session's event sink.
//
// For each event, in this order: append its compact JSON line to the session log
// (<log dir>/<session id>.jsonl), take it into the report's accumulators, and, for `finished`,
// write the report (output folder and log directory), prune the log directory and tell the
// listener that the report is ready; last, hand the event and its log line to the listener. So a
// line is on disk before anyone sees its event, and the report exists before `finished` is seen.
//
// Everything here is best effort: a log line, report copy or pruning step that fails is skipped
// silently and never changes the extraction.
//
// Threading: deliver is called on the session's worker thread only. The log file has its own
// lock, held for the open-and-write of one line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "extractor/extraction_event_sink.h"
#include "extractor/output_folder_names.h"
#include "logging/diagnostic_listener.h"
#include "logging/report.h"

namespace zelvan {

// Milliseconds since the Unix epoch by the wall clock; 0 before the epoch.
uint64_t unix_time_ms();

class DiagnosticRecorder final : public ExtractionEventSink {
 public:
  // Fixes the session id from the current time, resolves the log directory from the environment
  // and creates it (failures ignored). Writes nothing yet. `listener` may be null.
  DiagnosticRecorder(std::filesystem::path output_dir, std::shared_ptr<DiagnosticListener> listener);
  // The same with a given start time and log directory, for callers that fix them themselves.
  DiagnosticRecorder(std::filesystem::path output_dir, std::shared_ptr<DiagnosticListener> listener,
                     uint64_t started_unix_ms, std::filesystem::path log_dir);
  ~DiagnosticRecorder() override;

  DiagnosticRecorder(const DiagnosticRecorder&) = delete;
  DiagnosticRecorder& operator=(const DiagnosticRecorder&) = delete;

  void deliver(const ExtractionEvent& event) override;

  const std::filesystem::path& log_file_path() const { return log_file_path_; }

 private:
  void append_log_line(const std::string& json);
  // A line made piece by piece (the final line of a run of many files is megabytes), written in
  // writes of about 1 MB; one that could not be written whole is cut off the log again, so that
  // the next line never glues to a part of it.
  void append_log_line(const std::function<bool(const std::function<bool(std::string_view)>&)>& produce);
  // Builds and writes both report copies and prunes; returns the output folder's report path (the
  // log directory's copy when only that one could be written), or nothing when the report could
  // not be serialised (then nothing is written).
  std::optional<std::filesystem::path> write_report(const event::Finished& finished);

  std::filesystem::path output_dir_;
  std::shared_ptr<DiagnosticListener> listener_;
  SessionIdentity identity_;
  std::filesystem::path log_dir_;
  std::filesystem::path log_file_path_;
  std::mutex log_mutex_;
  int log_fd_ = -1;  // guarded by log_mutex_; -1 until the first line is written
  ReportAccumulator accumulator_;
};

// Writes `text` to `path` so that the file never holds a partial text: through a temporary file
// beside it that is renamed over `path` (permissions 0666 before the umask). On failure the
// temporary file is removed and `path` is left as it was.
[[nodiscard]] bool write_file_whole(const std::filesystem::path& path, const std::string& text);
// The same with the text made by `produce`, which hands it over in pieces to the writer it is
// given (and returns false when it could not make it all).
[[nodiscard]] bool write_file_whole(
    const std::filesystem::path& path,
    const std::function<bool(const std::function<bool(std::string_view)>&)>& produce);

}  // namespace zelvan
