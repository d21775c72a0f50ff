// The desktop notification at the end of a long run: a user who went to another window while a
// recording was read learns that it ended, and how.
//
// RunWatch follows a session's events, typed: a run starts at `started` and ends at its
// `finished` or `failed`. notice_for() then decides: only a run that took longer than ten seconds
// and ended while the window did not have the focus is worth a notification (a short run, or one
// the user watched, needs none).
//
//   auto sessions = std::make_shared<RunWatchingListener>(emitting_listener(queue),
//                                                         [](RunEnd end) { /* to the main thread */ });
//
// Threading: RunWatchingListener is called on the extraction worker, like any listener; the
// callback runs there too, so it must hand over to the main thread itself. One run at a time, as
// start_extraction allows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "extractor/extraction_event.h"
#include "logging/diagnostic_listener.h"
#include "main/native_texts.h"

namespace zelvan {

inline constexpr std::chrono::milliseconds kNotifyAfter{10'000};

struct RunEnd {
  enum class Kind { complete, stopped, failed };
  Kind kind = Kind::complete;
  std::chrono::milliseconds took{0};
  uint64_t files = 0;
  uint64_t incomplete = 0;
  std::string message;  // the failure's text
};

class RunWatch {
 public:
  // The run's end, when this event is one.
  std::optional<RunEnd> observe(const ExtractionEvent& event, std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> started_;
};

struct Notice {
  std::string title;
  std::string body;
};

// Nothing for a run of ten seconds or less, or one that ended in front of the user.
std::optional<Notice> notice_for(const RunEnd& end, bool window_focused, UiLanguage language);

// Passes every event on to `inner` and, after a run's last event, calls `on_end`.
class RunWatchingListener : public DiagnosticListener {
 public:
  RunWatchingListener(std::shared_ptr<DiagnosticListener> inner, std::function<void(RunEnd)> on_end)
      : inner_(std::move(inner)), on_end_(std::move(on_end)) {}

  void on_extraction_event(const ExtractionEvent& event, std::string_view log_line) override;
  void on_report_ready(const DiagnosticReportReady& ready) override;
  bool wants_log_lines() const override { return inner_ && inner_->wants_log_lines(); }

 private:
  std::shared_ptr<DiagnosticListener> inner_;
  std::function<void(RunEnd)> on_end_;
  RunWatch watch_;
};

}  // namespace zelvan
