/*
 * Recognises the end of a run in the event stream and turns it into a notification's title and
 * body. RunWatchingEmitter forwards each event unchanged and shows the extraction events to
 * RunWatch, whose only state between calls is the start time. The resulting RunEnd goes to the
 * callback, and notice_for later decides whether it is worth showing.
 */
#include "main/run_end_notice.h"

#include <nlohmann/json.hpp>

namespace zelvan {

namespace {

// Events are compact JSON with their tag first ({"type":"progress",...}): most need no parsing.
bool has_type(std::string_view payload, std::string_view type) {
  constexpr std::string_view kPrefix = R"({"type":")";
  // The order of the tests matters: substr throws when its start lies past the end, and each
  // earlier match proves the payload long enough. The closing quote stops a longer type name from
  // matching.
  return payload.starts_with(kPrefix) && payload.substr(kPrefix.size()).starts_with(type) &&
         payload.substr(kPrefix.size() + type.size()).starts_with("\"");
}

uint64_t count_incomplete(const nlohmann::json& files) {
  uint64_t n = 0;
  for (const auto& file : files) {
    const auto truncated = file.find("truncated");
    // A file without the flag, or with one that is not a boolean, is not counted; get<bool> would
    // throw on another type.
    if (truncated != file.end() && truncated->is_boolean() && truncated->get<bool>()) ++n;
  }
  return n;
}

}  // namespace

std::optional<RunEnd> RunWatch::observe(std::string_view payload, std::chrono::steady_clock::time_point now) {
  if (has_type(payload, "started")) {
    started_ = now;
    return std::nullopt;
  }
  const bool finished = has_type(payload, "finished");
  if (!finished && !has_type(payload, "failed")) return std::nullopt;
  RunEnd end;
  // Without a seen start, took stays zero, so notice_for returns nothing for this end.
  if (started_) end.took = std::chrono::duration_cast<std::chrono::milliseconds>(now - *started_);
  started_.reset();
  // The false turns exceptions off: malformed JSON gives a discarded value, which is not an
  // object, and the end is returned with just its duration.
  const auto event = nlohmann::json::parse(payload, nullptr, false);
  if (!event.is_object()) return end;
  if (finished) {
    const auto files = event.value("files", nlohmann::json::array());
    end.files = files.is_array() ? files.size() : 0;
    end.incomplete = files.is_array() ? count_incomplete(files) : 0;
    // A cancelled run also arrives as "finished"; only end_state tells it apart.
    end.kind = event.value("end_state", std::string()) == "cancelled" ? RunEnd::Kind::stopped
                                                                      : RunEnd::Kind::complete;
  } else {
    end.kind = RunEnd::Kind::failed;
    const auto message = event.find("message");
    if (message != event.end() && message->is_string()) end.message = message->get<std::string>();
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

void RunWatchingEmitter::emit(std::string_view event_name, std::string_view payload_json) {
  std::optional<RunEnd> end;
  if (event_name == "extraction-event") end = watch_.observe(payload_json, std::chrono::steady_clock::now());
  // The event is forwarded before the callback runs, so the inner emitter has the end of the run
  // first.
  inner_->emit(event_name, payload_json);
  if (end) on_end_(std::move(*end));
}

}  // namespace zelvan
