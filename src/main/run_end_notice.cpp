#include "main/run_end_notice.h"

#include <algorithm>
#include <variant>

namespace zelvan {

std::optional<RunEnd> RunWatch::observe(const ExtractionEvent& event,
                                        std::chrono::steady_clock::time_point now) {
  if (std::holds_alternative<event::Started>(event)) {
    started_ = now;
    return std::nullopt;
  }
  const auto* finished = std::get_if<event::Finished>(&event);
  const auto* failed = std::get_if<event::Failed>(&event);
  if (finished == nullptr && failed == nullptr) return std::nullopt;
  RunEnd end;
  if (started_) end.took = std::chrono::duration_cast<std::chrono::milliseconds>(now - *started_);
  started_.reset();
  if (finished != nullptr) {
    end.files = finished->files.size();
    end.incomplete = static_cast<uint64_t>(std::count_if(finished->files.begin(), finished->files.end(),
                                                         [](const ExtractedFile& f) { return f.truncated; }));
    if (finished->stop_failure) {
      // The output folder stopped the run: it ended in a failure, whatever it kept.
      end.kind = RunEnd::Kind::failed;
      end.message = finished->stop_message;
    } else {
      end.kind = finished->end_state == "cancelled" ? RunEnd::Kind::stopped : RunEnd::Kind::complete;
    }
  } else {
    end.kind = RunEnd::Kind::failed;
    end.message = failed->message;
  }
  return end;
}

std::optional<Notice> notice_for(const RunEnd& end, bool window_focused, UiLanguage language) {
  if (window_focused || end.took <= kNotifyAfter) return std::nullopt;
  const NativeTexts& texts = native_texts(language);
  switch (end.kind) {
    case RunEnd::Kind::complete:
      return Notice{texts.run_complete, file_count_text(language, end.files, end.incomplete)};
    case RunEnd::Kind::stopped:
      return Notice{texts.run_stopped, file_count_text(language, end.files, end.incomplete)};
    case RunEnd::Kind::failed:
      return Notice{texts.run_failed, end.message};
  }
  return std::nullopt;
}

void RunWatchingListener::on_extraction_event(const ExtractionEvent& event, std::string_view log_line) {
  std::optional<RunEnd> end = watch_.observe(event, std::chrono::steady_clock::now());
  if (inner_) inner_->on_extraction_event(event, log_line);
  if (end) on_end_(std::move(*end));
}

void RunWatchingListener::on_report_ready(const DiagnosticReportReady& ready) {
  if (inner_) inner_->on_report_ready(ready);
}

}  // namespace zelvan
