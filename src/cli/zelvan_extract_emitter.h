// The event emitter of zelvan-extract: prints the run's events and lets the main thread wait for
// the final one.
//
// It hears the session's events typed, each with its session-log line, from the session's
// recorder. With `print_events`, every log line goes to `events_out`, in order, so that the output
// is the session log byte for byte. Otherwise, when `progress_out` is given (a terminal), a live
// progress line is redrawn there. The final event (`finished` or `failed`) and the report path
// are kept for the summary.
//
// Threading: the listener calls come on the session's worker thread; wait_for_final_event on the
// main thread. The mutex guards everything the two share.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/extraction_event.h"
#include "logging/diagnostic_listener.h"
#include "zelvan_extract_text.h"

namespace zelvan::cli {

struct FinalOutcome {
  std::optional<event::Finished> finished;  // set for a finished run
  std::string failure;                      // the message of a failed run
  std::string report_path;                  // from the report's announcement, if it came
  RecordingNotes notes;                     // what the summary says about the recordings
  int events_write_error = 0;               // errno of the first failed write of an event line
};

class ExtractEmitter final : public DiagnosticListener {
 public:
  // `on_output_error` is called once, on the worker thread, when an event line cannot be written
  // (a closed pipe, a full disk); the tool then stops the run.
  ExtractEmitter(bool print_events, std::FILE* events_out, std::FILE* progress_out,
                 std::function<void()> on_output_error);

  void on_extraction_event(const ExtractionEvent& event, std::string_view log_line) override;
  void on_report_ready(const DiagnosticReportReady& ready) override;
  // Only the events printed on standard output need their lines.
  bool wants_log_lines() const override { return print_events_; }

  // Blocks until `finished` or `failed` has been heard.
  FinalOutcome wait_for_final_event();

 private:
  void print_line(std::string_view log_line);
  void draw_progress(const event::Progress& progress);
  void clear_progress();

  const bool print_events_;
  std::FILE* const events_out_;
  std::FILE* const progress_out_;
  std::function<void()> on_output_error_;
  std::string current_file_;     // worker thread only
  bool progress_shown_ = false;  // worker thread only
  bool events_broken_ = false;   // worker thread only: stop writing after the first failure

  std::mutex mutex_;
  std::condition_variable final_seen_;
  bool done_ = false;
  FinalOutcome outcome_;
};

}  // namespace zelvan::cli
