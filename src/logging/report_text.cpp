#include "logging/report_text.h"

#include <exception>

#include <nlohmann/json.hpp>

namespace zelvan {
namespace {

using Json = nlohmann::ordered_json;

Json details_json(const Details& d) {
  Json resyncs = Json::array();
  for (const auto& e : d.resyncs) {
    resyncs.push_back(Json{{"dropped_name", e.dropped_name},
                           {"kept_bytes", e.kept_bytes},
                           {"declared_bytes", e.declared_bytes},
                           {"missing_bytes", e.missing_bytes}});
  }
  Json false_positives = Json::array();
  for (const auto& e : d.false_positives) {
    false_positives.push_back(Json{{"in_file", e.in_file}, {"body_offset", e.body_offset}});
  }
  Json rejected = Json::array();
  for (const auto& e : d.rejected_headers) {
    rejected.push_back(
        Json{{"name_len", e.name_len}, {"payload_size", e.payload_size}, {"reason", e.reason}});
  }
  Json skipped = Json::array();
  for (const auto& name : d.skipped_repeats) skipped.push_back(name);
  Json promotions = Json::array();
  for (const auto& e : d.promotions) {
    promotions.push_back(Json{{"name", e.name},
                              {"previous_size", e.previous_size},
                              {"new_size", e.new_size},
                              {"new_truncated", e.new_truncated}});
  }
  Json damaged = Json::array();
  for (const auto& e : d.damaged_names) {
    damaged.push_back(Json{{"declared_len", e.declared_len}, {"salvaged", e.salvaged}});
  }
  Json repaired = Json::array();
  for (const auto& e : d.repaired_files) {
    repaired.push_back(Json{{"name", e.name}, {"size", e.size}, {"copies", e.copies}});
  }
  Json missing = Json::array();
  for (const auto& e : d.missing_ranges) {
    Json ranges = Json::array();
    for (const MissingRange& r : e.first_missing_ranges) ranges.push_back(Json::array({r.start, r.end}));
    missing.push_back(Json{{"name", e.name},
                           {"missing_bytes", e.missing_bytes},
                           {"missing_range_count", e.missing_range_count},
                           {"first_missing_ranges", std::move(ranges)}});
  }
  Json clashes = Json::array();
  for (const auto& e : d.name_clashes) clashes.push_back(Json{{"name", e.name}, {"placed_as", e.placed_as}});
  Json changed = Json::array();
  for (const auto& e : d.changed_sources) {
    changed.push_back(
        Json{{"path", e.path}, {"index", e.index}, {"size", e.size}, {"bytes_read", e.bytes_read}});
  }
  Json skipped_sources = Json::array();
  for (const auto& e : d.skipped_sources) skipped_sources.push_back(Json{{"path", e.path}, {"size", e.size}});
  Json refused = Json::array();
  for (const auto& e : d.refused_states) refused.push_back(Json{{"name", e.name}, {"reason", e.reason}});
  Json j = Json::object();
  j["resyncs"] = std::move(resyncs);
  j["false_positives"] = std::move(false_positives);
  j["rejected_headers"] = std::move(rejected);
  j["skipped_repeats"] = std::move(skipped);
  j["promotions"] = std::move(promotions);
  j["damaged_names"] = std::move(damaged);
  j["repaired_files"] = std::move(repaired);
  j["missing_ranges"] = std::move(missing);
  j["name_clashes"] = std::move(clashes);
  j["changed_sources"] = std::move(changed);
  j["skipped_sources"] = std::move(skipped_sources);
  j["refused_states"] = std::move(refused);
  return j;
}

Json totals_json(const Totals& t) {
  Json j = Json::object();
  j["total_bytes_read"] = t.total_bytes_read;
  put_run_counters(j, t.counters);
  j["end_state"] = t.end_state;
  j["file_count"] = t.file_count;
  j["truncated_count"] = t.truncated_count;
  return j;
}

Json report_json(const Report& r) {
  Json sources = Json::array();
  for (const auto& s : r.sources) sources.push_back(Json{{"path", s.path}, {"size", s.size}, {"index", s.index}});
  Json files = Json::array();
  for (const auto& f : r.files) {
    files.push_back(Json{{"name", f.name},
                         {"declared_size", f.declared_size},
                         {"final_size", f.final_size},
                         {"truncated", f.truncated},
                         {"missing_bytes", f.missing_bytes}});
  }
  Json on_disk = Json::array();
  for (const auto& f : r.on_disk) {
    Json ranges = Json::array();
    for (const MissingRange& m : f.first_missing_ranges) ranges.push_back(Json::array({m.start, m.end}));
    on_disk.push_back(Json{{"name", f.name},
                           {"declared_size", f.declared_size},
                           {"size", f.size},
                           {"state", on_disk_text(f.state)},
                           {"missing_bytes", f.missing_bytes},
                           {"missing_range_count", f.missing_range_count},
                           {"first_missing_ranges", std::move(ranges)},
                           {"from_earlier", f.from_earlier}});
  }
  Json j = Json::object();
  j["session_id"] = r.session_id;
  j["app_version"] = r.app_version;
  j["started_unix_ms"] = r.started_unix_ms;
  j["elapsed_ms"] = r.elapsed_ms;
  j["output_dir"] = r.output_dir;
  j["pid"] = r.pid;
  j["sources"] = std::move(sources);
  j["totals"] = totals_json(r.totals);
  j["files"] = std::move(files);
  j["on_disk"] = std::move(on_disk);
  j["details"] = details_json(r.details);
  return j;
}

}  // namespace

Result<std::string> report_text(const Report& report) {
  try {
    // ensure_ascii off keeps UTF-8 as is; a stray invalid byte becomes U+FFFD instead of failing.
    return report_json(report).dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

std::string to_json(const DiagnosticReportReady& ready) {
  Json j = Json::object();
  j["sessionId"] = ready.session_id;
  j["reportPath"] = ready.report_path;
  j["logDir"] = ready.log_dir;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zelvan
