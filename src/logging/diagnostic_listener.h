// DiagnosticListener: whoever hears of a session's events once its DiagnosticRecorder has logged
// them: the page, through an EventEmitter, or a front end that wants the events typed (the
// command-line tool builds its summary from `finished` itself, so it must not parse JSON back).
//
// Threading: called on the session's worker thread only, in the order of the events.
#pragma once

#include <memory>
#include <string_view>

#include "common/event_emitter.h"
#include "extractor/extraction_event.h"
#include "logging/report.h"

namespace zelvan {

class DiagnosticListener {
 public:
  virtual ~DiagnosticListener() = default;
  // `log_line` is the event's compact JSON, exactly as the session log holds it (without its
  // line feed).
  virtual void on_extraction_event(const ExtractionEvent& event, std::string_view log_line) = 0;
  // False: the listener never reads `log_line` of `finished` (it is then empty), which spares
  // making a line of megabytes once more.
  virtual bool wants_log_lines() const { return true; }
  // The report of a finished session is written; comes just before that `finished`.
  virtual void on_report_ready(const DiagnosticReportReady& ready) = 0;
};

// Passes both on to `emitter` as "extraction-event" (the log line) and "diagnostic-report-ready".
// Null for a null emitter.
std::shared_ptr<DiagnosticListener> emitting_listener(std::shared_ptr<EventEmitter> emitter);

}  // namespace zelvan
