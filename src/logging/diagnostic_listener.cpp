/*
 * Adapts a listener's two calls to named emitter events. The log line is forwarded as it came,
 * with no second serialisation, while the report notice is turned into JSON here.
 */
#include "logging/diagnostic_listener.h"

#include "logging/report_text.h"

namespace zelvan {
namespace {

class EmittingListener final : public DiagnosticListener {
 public:
  explicit EmittingListener(std::shared_ptr<EventEmitter> emitter) : emitter_(std::move(emitter)) {}

  void on_extraction_event(const ExtractionEvent&, std::string_view log_line) override {
    emitter_->emit("extraction-event", log_line);
  }
  void on_report_ready(const DiagnosticReportReady& ready) override {
    emitter_->emit("diagnostic-report-ready", to_json(ready));
  }

 private:
  std::shared_ptr<EventEmitter> emitter_;
};

}  // namespace

std::shared_ptr<DiagnosticListener> emitting_listener(std::shared_ptr<EventEmitter> emitter) {
  // The recorder skips a null listener, so a session without an emitter still gets its log and
  // report.
  if (!emitter) return nullptr;
  return std::make_shared<EmittingListener>(std::move(emitter));
}

}  // namespace zelvan
