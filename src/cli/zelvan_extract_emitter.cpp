#include "zelvan_extract_emitter.h"

#include <cerrno>
#include <exception>

#include <nlohmann/json.hpp>

#include "zelvan_extract_text.h"

namespace zelvan::cli {
namespace {

using Json = nlohmann::json;

// The tag of an event payload, read without parsing the whole text: it always begins
// {"type":"<tag>".
std::string_view tag_of(std::string_view payload) {
  constexpr std::string_view kStart = R"({"type":")";
  if (!payload.starts_with(kStart)) return {};
  payload.remove_prefix(kStart.size());
  return payload.substr(0, payload.find('"'));
}

ExtractedFile file_from(const Json& j) {
  ExtractedFile f;
  f.name = j.at("name").get<std::string>();
  f.size = j.at("size").get<uint64_t>();
  f.truncated = j.at("truncated").get<bool>();
  f.missing_bytes = j.at("missing_bytes").get<uint64_t>();
  f.repaired = j.at("repaired").get<bool>();
  f.missing_range_count = j.at("missing_range_count").get<uint64_t>();
  for (const auto& range : j.at("first_missing_ranges")) {
    f.first_missing_ranges.push_back({range.at(0).get<uint64_t>(), range.at(1).get<uint64_t>()});
  }
  return f;
}

event::Finished finished_from(const Json& j) {
  event::Finished f;
  for (const auto& file : j.at("files")) f.files.push_back(file_from(file));
  f.total_bytes_read = j.at("total_bytes_read").get<uint64_t>();
  f.elapsed_ms = j.at("elapsed_ms").get<uint64_t>();
  for (const RunCounterField& field : kRunCounterFields) {
    f.counters.*field.member = j.at(std::string(field.name)).get<uint64_t>();
  }
  f.end_state = j.at("end_state").get<std::string>();
  return f;
}

}  // namespace

ExtractEmitter::ExtractEmitter(bool print_events, std::FILE* events_out, std::FILE* progress_out,
                               std::function<void()> on_output_error)
    : print_events_(print_events),
      events_out_(events_out),
      progress_out_(progress_out),
      on_output_error_(std::move(on_output_error)) {}

void ExtractEmitter::emit(std::string_view event_name, std::string_view payload_json) {
  if (event_name == "diagnostic-report-ready") {
    try {
      const Json j = Json::parse(payload_json);
      std::lock_guard lock(mutex_);
      outcome_.report_path = j.at("reportPath").get<std::string>();
    } catch (const std::exception&) {
      // A payload this program made itself; without it the summary just names no report.
    }
    return;
  }
  if (event_name != "extraction-event") return;

  if (print_events_ && !events_broken_) {
    errno = 0;
    const bool written = std::fwrite(payload_json.data(), 1, payload_json.size(), events_out_) == payload_json.size() &&
                         std::fputc('\n', events_out_) != EOF && std::fflush(events_out_) == 0;
    if (!written) {
      events_broken_ = true;
      {
        std::lock_guard lock(mutex_);
        outcome_.events_write_error = errno != 0 ? errno : EIO;
      }
      if (on_output_error_) on_output_error_();
    }
  }

  const std::string_view tag = tag_of(payload_json);
  if (!print_events_ && progress_out_) {
    if (tag == "fileStarted") {
      try {
        current_file_ = Json::parse(payload_json).at("name").get<std::string>();
      } catch (const std::exception&) {
      }
    } else if (tag == "progress") {
      draw_progress(payload_json);
    }
  }
  if (tag != "finished" && tag != "failed") return;

  clear_progress();
  try {
    const Json j = Json::parse(payload_json);
    std::lock_guard lock(mutex_);
    if (tag == "finished") {
      outcome_.finished = finished_from(j);
    } else {
      outcome_.failure = j.at("message").get<std::string>();
    }
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex_);
    outcome_.failure = std::string("unreadable final event: ") + e.what();
  }
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  final_seen_.notify_all();
}

void ExtractEmitter::draw_progress(std::string_view payload_json) {
  try {
    const Json j = Json::parse(payload_json);
    event::Progress p{j.at("bytes_read").get<uint64_t>(), j.at("total_bytes").get<uint64_t>(),
                      j.at("mbps").get<double>(), j.at("percent").get<double>()};
    // "\r" back to the line start, "\033[K" clears what a longer earlier line left.
    std::fprintf(progress_out_, "\r%s\033[K", format_progress_line(p, current_file_).c_str());
    std::fflush(progress_out_);
    progress_shown_ = true;
  } catch (const std::exception&) {
  }
}

void ExtractEmitter::clear_progress() {
  if (!progress_shown_) return;
  std::fputs("\r\033[K", progress_out_);
  std::fflush(progress_out_);
  progress_shown_ = false;
}

FinalOutcome ExtractEmitter::wait_for_final_event() {
  std::unique_lock lock(mutex_);
  final_seen_.wait(lock, [&] { return done_; });
  return outcome_;
}

}  // namespace zelvan::cli
