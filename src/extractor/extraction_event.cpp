#include "extractor/extraction_event.h"

#include <nlohmann/json.hpp>

namespace zelvan {
namespace {

using Json = nlohmann::ordered_json;

Json file_json(const ExtractedFile& f) {
  Json j;
  j["name"] = f.name;
  j["size"] = f.size;
  j["truncated"] = f.truncated;
  return j;
}

struct ToJson {
  Json operator()(const event::Started& e) const {
    Json j{{"type", "started"}};
    j["total_bytes"] = e.total_bytes;
    j["source_count"] = e.source_count;
    j["pid"] = e.pid;
    return j;
  }
  Json operator()(const event::SourceOpened& e) const {
    Json j{{"type", "sourceOpened"}};
    j["path"] = e.path;
    j["index"] = e.index;
    j["total"] = e.total;
    j["size"] = e.size;
    return j;
  }
  Json operator()(const event::FileStarted& e) const {
    Json j{{"type", "fileStarted"}};
    j["name"] = e.name;
    j["expected_size"] = e.expected_size;
    return j;
  }
  Json operator()(const event::FileCompleted& e) const {
    Json j{{"type", "fileCompleted"}};
    j["name"] = e.name;
    j["size"] = e.size;
    j["expected_size"] = e.expected_size;
    j["truncated"] = e.truncated;
    return j;
  }
  Json operator()(const event::HeaderRejected& e) const {
    Json j{{"type", "headerRejected"}};
    j["name_len"] = e.name_len;
    j["payload_size"] = e.payload_size;
    j["reason"] = e.reason;
    return j;
  }
  Json operator()(const event::SkippedRepeat& e) const {
    Json j{{"type", "skippedRepeat"}};
    j["name"] = e.name;
    j["kept_size"] = e.kept_size;
    return j;
  }
  Json operator()(const event::Promoted& e) const {
    Json j{{"type", "promoted"}};
    j["name"] = e.name;
    j["previous_size"] = e.previous_size;
    j["new_size"] = e.new_size;
    j["new_truncated"] = e.new_truncated;
    return j;
  }
  Json operator()(const event::Resynced& e) const {
    Json j{{"type", "resynced"}};
    j["dropped_name"] = e.dropped_name;
    j["kept_bytes"] = e.kept_bytes;
    j["declared_bytes"] = e.declared_bytes;
    return j;
  }
  Json operator()(const event::FalsePositiveMagic& e) const {
    Json j{{"type", "falsePositiveMagic"}};
    j["in_file"] = e.in_file;
    j["body_offset"] = e.body_offset;
    return j;
  }
  Json operator()(const event::DamagedName& e) const {
    Json j{{"type", "damagedName"}};
    j["declared_len"] = e.declared_len;
    j["salvaged"] = e.salvaged;
    return j;
  }
  Json operator()(const event::Progress& e) const {
    Json j{{"type", "progress"}};
    j["bytes_read"] = e.bytes_read;
    j["total_bytes"] = e.total_bytes;
    j["mbps"] = e.mbps;
    j["percent"] = e.percent;
    return j;
  }
  Json operator()(const event::Finished& e) const {
    Json j{{"type", "finished"}};
    Json files = Json::array();
    for (const auto& f : e.files) files.push_back(file_json(f));
    j["files"] = std::move(files);
    j["total_bytes_read"] = e.total_bytes_read;
    j["elapsed_ms"] = e.elapsed_ms;
    j["total_packets"] = e.total_packets;
    j["matched_pid_packets"] = e.matched_pid_packets;
    j["magics_found"] = e.magics_found;
    j["rejected_headers"] = e.rejected_headers;
    j["resync_count"] = e.resync_count;
    j["false_positive_magics"] = e.false_positive_magics;
    j["skipped_repeats"] = e.skipped_repeats;
    j["promotions"] = e.promotions;
    j["cc_discontinuities"] = e.cc_discontinuities;
    j["duplicate_packets_skipped"] = e.duplicate_packets_skipped;
    j["damaged_names"] = e.damaged_names;
    j["end_state"] = e.end_state;
    return j;
  }
  Json operator()(const event::Failed& e) const {
    Json j{{"type", "failed"}};
    j["message"] = e.message;
    return j;
  }
};

std::string dump_compact(const Json& j) {
  // ensure_ascii off: UTF-8 is written as is; replace keeps a stray invalid byte from throwing.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string_view event_tag(const ExtractionEvent& event) {
  static constexpr std::string_view kTags[] = {
      "started",     "sourceOpened", "fileStarted", "fileCompleted",      "headerRejected",
      "skippedRepeat", "promoted",   "resynced",    "falsePositiveMagic", "damagedName",
      "progress",    "finished",     "failed"};
  return kTags[event.index()];
}

std::string to_json(const ExtractionEvent& event) { return dump_compact(std::visit(ToJson{}, event)); }

}  // namespace zelvan
