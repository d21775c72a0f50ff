/*
 * Turns a Report into pretty JSON and reads the file list back out of such text. report_json
 * builds the document with "files" and "on_disk" left empty; write_report_text dumps it, finds
 * that empty pair in the text and hands out what stands before it, then the entries one at a time,
 * then the rest. report_text collects the same pieces into one string. The hand-written parts have
 * to match the indent and layout of the dump around them, or the joined text would no longer be
 * uniform.
 */
#include "logging/report_text.h"

#include <exception>

#include <nlohmann/json.hpp>

namespace zelvan {
namespace {

using Json = nlohmann::ordered_json;

// The members of "not_listed", in the order they are written. A list left out here would have its
// overflow count dropped from the text without an error.
constexpr const char* kDetailLists[] = {
    "resyncs",         "false_positives", "rejected_headers",   "skipped_repeats",   "promotions",
    "damaged_names",   "repaired_files",  "missing_ranges",     "name_clashes",      "changed_sources",
    "skipped_sources", "refused_states",  "unreadable_sources", "unreadable_ranges", "pid_changes",
    "failed_files"};

// Each list starts as Json::array() because a default Json is null, and an empty list would then
// be written as null instead of "[]".
Json details_json(const Details& d) {
  Json resyncs = Json::array();
  for (const auto& e : d.resyncs) {
    // A brace list made only of pairs that begin with a string becomes a JSON object; this form is
    // used for the entries throughout.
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
  for (const auto& e : d.skipped_repeats) skipped.push_back(Json{{"name", e.name}, {"count", e.count}});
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
    // A range is a plain two-number array, such as [4096, 8192], not an object with named members.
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
    changed.push_back(Json{{"path", e.path},
                           {"index", e.index},
                           {"size", e.size},
                           {"bytes_read", e.bytes_read},
                           {"size_at_end", e.size_at_end}});
  }
  Json unreadable_sources = Json::array();
  for (const auto& e : d.unreadable_sources) {
    unreadable_sources.push_back(Json{{"path", e.path}, {"index", e.index}, {"message", e.message}});
  }
  Json unreadable_ranges = Json::array();
  for (const auto& e : d.unreadable_ranges) {
    unreadable_ranges.push_back(Json{
        {"path", e.path}, {"index", e.index}, {"start", e.start}, {"end", e.end}, {"message", e.message}});
  }
  Json pid_changes = Json::array();
  for (const auto& e : d.pid_changes) {
    pid_changes.push_back(Json{{"from", e.from}, {"to", e.to}, {"at_byte", e.at_byte}});
  }
  Json skipped_sources = Json::array();
  for (const auto& e : d.skipped_sources) skipped_sources.push_back(Json{{"path", e.path}, {"size", e.size}});
  Json refused = Json::array();
  for (const auto& e : d.refused_states) refused.push_back(Json{{"name", e.name}, {"reason", e.reason}});
  // ordered_json keeps the order of insertion, so the order of these assignments is the order of
  // the members in the text.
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
  j["unreadable_sources"] = std::move(unreadable_sources);
  j["unreadable_ranges"] = std::move(unreadable_ranges);
  j["pid_changes"] = std::move(pid_changes);
  Json failed = Json::array();
  for (const auto& e : d.failed_files) failed.push_back(Json{{"name", e.name}, {"message", e.message}});
  j["failed_files"] = std::move(failed);
  // Every list's member, so that a reader finds the same shape in every report.
  Json not_listed = Json::object();
  for (const char* list : kDetailLists) {
    const auto it = d.not_listed.find(list);
    // A list that never went past the limit has no key in the map and is written as 0.
    not_listed[list] = it == d.not_listed.end() ? 0 : it->second;
  }
  j["not_listed"] = std::move(not_listed);
  return j;
}

Json totals_json(const Totals& t) {
  Json j = Json::object();
  j["total_bytes_read"] = t.total_bytes_read;
  // The counters go straight into the totals object, so they stand between "total_bytes_read" and
  // "end_state" and must not share a name with another member.
  put_run_counters(j, t.counters);
  j["end_state"] = t.end_state;
  j["stop_message"] = t.stop_message;
  j["file_count"] = t.file_count;
  j["truncated_count"] = t.truncated_count;
  return j;
}

// report_files_from_text looks these members up by name, so a renamed one has to change there too,
// or it would be read back as its default.
Json file_summary_json(const FileSummary& f) {
  return Json{{"name", f.name},
              {"declared_size", f.declared_size},
              {"final_size", f.final_size},
              {"truncated", f.truncated},
              {"missing_bytes", f.missing_bytes}};
}

Json on_disk_json(const FolderFile& f) {
  Json ranges = Json::array();
  for (const MissingRange& m : f.first_missing_ranges) ranges.push_back(Json::array({m.start, m.end}));
  return Json{{"name", f.name},
              {"declared_size", f.declared_size},
              {"size", f.size},
              {"state", on_disk_text(f.state)},
              {"missing_bytes", f.missing_bytes},
              {"missing_range_count", f.missing_range_count},
              {"first_missing_ranges", std::move(ranges)},
              {"from_earlier", f.from_earlier}};
}

// One entry of a top-level array ("files", "on_disk") as the pretty text writes it.
std::string entry_text(const Json& element_json, bool last) {
  const std::string element = element_json.dump(2, ' ', false, Json::error_handler_t::replace);
  // Dumped by itself an element starts at column 0, but in the report it stands two levels deep.
  // So four spaces go before its first line and after each newline; a member at indent 2 ends up
  // at 6.
  std::string out = "    ";
  for (const char c : element) {
    out += c;
    // A newline inside a string value is escaped by the dump, so each raw one found here is layout
    // and the indent never gets into a value.
    if (c == '\n') out += "    ";
  }
  out += last ? "\n" : ",\n";
  return out;
}

Json report_json(const Report& r) {
  Json sources = Json::array();
  for (const auto& s : r.sources)
    sources.push_back(Json{{"path", s.path}, {"size", s.size}, {"index", s.index}});
  // Both written in place, one entry at a time, by write_report_text: a run of many files
  // never holds the tree or the text of all of them at once.
  Json files = Json::array();
  Json on_disk = Json::array();
  Json j = Json::object();
  j["session_id"] = r.session_id;
  j["app_version"] = r.app_version;
  j["started_unix_ms"] = r.started_unix_ms;
  j["elapsed_ms"] = r.elapsed_ms;
  j["output_dir"] = r.output_dir;
  j["pid"] = r.pid;
  j["sources"] = std::move(sources);
  j["totals"] = totals_json(r.totals);
  // These two have to stay empty, adjacent and in this order: write_report_text searches for
  // exactly that text, and a member put between them would make it return false for every report.
  j["files"] = std::move(files);
  j["on_disk"] = std::move(on_disk);
  j["details"] = details_json(r.details);
  return j;
}

}  // namespace

bool write_report_text(const Report& report, const TextOut& out) {
  return write_report_text(report, report.on_disk, out);
}

bool write_report_text(const Report& report, std::span<const FolderFile> on_disk, const TextOut& out) {
  std::string text;
  try {
    // ensure_ascii off keeps UTF-8 as is; a stray invalid byte becomes U+FFFD instead of failing.
    text = report_json(report).dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return false;
  }
  // The only members at this indent with these names, one after the other: the report's own
  // "files" and "on_disk", each written in place one entry at a time.
  static constexpr std::string_view kEmptyLists = "\n  \"files\": [],\n  \"on_disk\": [],\n";
  // The match begins at the newline that ends the line before "files" and ends with the newline
  // after "on_disk".
  const size_t at = text.find(kEmptyLists);
  if (at == std::string::npos) return false;
  const std::string_view all(text);
  // Writes one list as the dump would have: "[]," when it is empty, otherwise the opening line,
  // the entries and a closing "  ],". The comma after the list is right in both uses because
  // another member follows each of them.
  const auto list = [&out](std::string_view name, size_t count, const auto& entry) {
    const std::string head = "\n  \"" + std::string(name) + "\": ";
    if (count == 0) return out(head + "[],");
    if (!out(head + "[\n")) return false;
    for (size_t i = 0; i < count; ++i) {
      if (!out(entry_text(entry(i), i + 1 == count))) return false;
    }
    return out("  ],");
  };
  // The && chain runs left to right and stops at the first refused piece. An exception from an
  // entry or from `out` also gives false, and by then `out` may already hold the beginning of the
  // text, so the caller has to discard it.
  try {
    // The first piece stops before the matched newline because each list's head brings its own.
    // The last piece starts one character before the end of the match, so the newline ahead of
    // "details" is kept.
    return out(all.substr(0, at)) &&
           list("files", report.files.size(), [&](size_t i) { return file_summary_json(report.files[i]); }) &&
           list("on_disk", on_disk.size(), [&](size_t i) { return on_disk_json(on_disk[i]); }) &&
           out(all.substr(at + kEmptyLists.size() - 1));
  } catch (const std::exception&) {
    return false;
  }
}

Result<std::string> report_text(const Report& report) {
  std::string text;
  // This sink accepts every piece, so a false result means that the serialising itself failed; the
  // partial text is then dropped.
  if (!write_report_text(report, [&](std::string_view piece) {
        text += piece;
        return true;
      })) {
    return Error{"the report could not be written as JSON"};
  }
  return text;
}

Result<std::vector<FileSummary>> report_files_from_text(std::string_view text) {
  // With exceptions turned off, a text that does not parse gives a discarded value, which is no
  // object and so ends in the error below. The checks keep their order: operator[] on a const
  // object needs the member to exist.
  const Json report = Json::parse(text, nullptr, false);
  if (!report.is_object() || !report.contains("files") || !report["files"].is_array()) {
    return Error{"not a report with a file list"};
  }
  std::vector<FileSummary> files;
  for (const Json& entry : report["files"]) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
    FileSummary file;
    file.name = entry["name"].get<std::string>();
    // Only an unsigned integer is taken: 4096 is read as 4096, while -5, 1.5, "12" or a missing
    // member gives 0.
    auto number = [&entry](const char* member) {
      const auto found = entry.find(member);
      return found != entry.end() && found->is_number_unsigned() ? found->get<uint64_t>() : uint64_t{0};
    };
    file.declared_size = number("declared_size");
    file.final_size = number("final_size");
    file.missing_bytes = number("missing_bytes");
    const auto truncated = entry.find("truncated");
    // The type is tested before get<bool>(), which would throw on a value that is not a boolean.
    file.truncated = truncated != entry.end() && truncated->is_boolean() && truncated->get<bool>();
    files.push_back(std::move(file));
  }
  return files;
}

std::string to_json(const DiagnosticReportReady& ready) {
  Json j = Json::object();
  j["sessionId"] = ready.session_id;
  j["reportPath"] = ready.report_path;
  j["logDir"] = ready.log_dir;
  // An indent of -1 puts everything on one line, and an invalid UTF-8 byte in a path becomes
  // U+FFFD instead of throwing.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zelvan
