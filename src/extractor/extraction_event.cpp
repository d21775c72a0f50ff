/*
 * Turns extraction events into compact JSON text whose members keep a fixed order. Most events go
 * through one path: to_json writes the tag, a visitor appends the variant's members, and the small
 * tree is dumped. A finished event takes another, because its lists can be long: its text is put
 * together from separately dumped pieces, either handed to a caller's function or gathered into
 * one string. Both paths share the helpers for file entries, failures and run counters, so a
 * change to a helper shows wherever that entry is written.
 */
#include "extractor/extraction_event.h"

#include <nlohmann/json.hpp>

#include "common/os_error.h"

namespace zelvan {
namespace {

using Json = nlohmann::ordered_json;

// Each range becomes a two-element array, so start 188 and end 376 are written as [188,376]. The
// count is a member of its own because the list holds only the first ranges: a file with 500 gaps
// reports 500 but lists at most kListedMissingRanges.
Json file_json(const ExtractedFile& f) {
  Json j;
  j["name"] = f.name;
  j["size"] = f.size;
  j["truncated"] = f.truncated;
  j["missing_bytes"] = f.missing_bytes;
  j["repaired"] = f.repaired;
  j["missing_range_count"] = f.missing_range_count;
  Json ranges = Json::array();
  for (const MissingRange& r : f.first_missing_ranges) ranges.push_back(Json::array({r.start, r.end}));
  j["first_missing_ranges"] = std::move(ranges);
  return j;
}

// Shared by the failed event and by the nested stop_failure of a finished one, so that a reader
// can treat both alike.
void put_failure(Json& j, const event::Failed& e) {
  j["message"] = e.message;
  j["code"] = e.code;
  j["subject"] = e.subject;
  j["system_error"] = e.system_error;
  j["detail"] = e.detail;
}

// Only a run that the output folder stopped has the member: every other finished line stays as it
// was.
void put_stop_failure(Json& j, const event::Finished& e) {
  if (!e.stop_failure) return;
  Json failure = Json::object();
  put_failure(failure, *e.stop_failure);
  j["stop_failure"] = std::move(failure);
}

// Differs from file_json in that the state is written as a word from on_disk_text, not as a
// truncated flag, and the declared size stands beside the size on disk.
Json folder_file_json(const FolderFile& f) {
  Json j;
  j["name"] = f.name;
  j["declared_size"] = f.declared_size;
  j["size"] = f.size;
  j["state"] = on_disk_text(f.state);
  j["missing_bytes"] = f.missing_bytes;
  j["missing_range_count"] = f.missing_range_count;
  Json ranges = Json::array();
  for (const MissingRange& r : f.first_missing_ranges) ranges.push_back(Json::array({r.start, r.end}));
  j["first_missing_ranges"] = std::move(ranges);
  j["from_earlier"] = f.from_earlier;
  return j;
}

// Appends an event's own members, in their order, after its "type".
struct ToJson {
  // A reference to the caller's object, which already holds "type" and must outlive the visit.
  // std::visit needs an overload for every alternative, so a new variant without one does not
  // compile. The quoted keys are the output format: renaming a struct field leaves the text alone,
  // while changing a key or the order of the lines changes what readers of the log get.
  Json& j;
  void operator()(const event::Started& e) const {
    j["total_bytes"] = e.total_bytes;
    j["source_count"] = e.source_count;
    j["pid"] = e.pid;
  }
  void operator()(const event::SourceOpened& e) const {
    j["path"] = e.path;
    j["index"] = e.index;
    j["total"] = e.total;
    j["size"] = e.size;
  }
  void operator()(const event::FileStarted& e) const {
    j["name"] = e.name;
    j["expected_size"] = e.expected_size;
  }
  void operator()(const event::FileCompleted& e) const {
    j["name"] = e.name;
    j["size"] = e.size;
    j["expected_size"] = e.expected_size;
    j["truncated"] = e.truncated;
  }
  void operator()(const event::HeaderRejected& e) const {
    j["name_len"] = e.name_len;
    j["payload_size"] = e.payload_size;
    j["reason"] = e.reason;
  }
  void operator()(const event::SkippedRepeat& e) const {
    j["name"] = e.name;
    j["kept_size"] = e.kept_size;
  }
  void operator()(const event::Promoted& e) const {
    j["name"] = e.name;
    j["previous_size"] = e.previous_size;
    j["new_size"] = e.new_size;
    j["new_truncated"] = e.new_truncated;
  }
  void operator()(const event::Resynced& e) const {
    j["dropped_name"] = e.dropped_name;
    j["kept_bytes"] = e.kept_bytes;
    j["declared_bytes"] = e.declared_bytes;
  }
  void operator()(const event::FalsePositiveMagic& e) const {
    j["in_file"] = e.in_file;
    j["body_offset"] = e.body_offset;
  }
  void operator()(const event::DamagedName& e) const {
    j["declared_len"] = e.declared_len;
    j["salvaged"] = e.salvaged;
  }
  void operator()(const event::Progress& e) const {
    j["bytes_read"] = e.bytes_read;
    j["total_bytes"] = e.total_bytes;
    j["mbps"] = e.mbps;
    j["percent"] = e.percent;
  }
  void operator()(const event::Finished& e) const {
    Json files = Json::array();
    for (const auto& f : e.files) files.push_back(file_json(f));
    j["files"] = std::move(files);
    j["total_bytes_read"] = e.total_bytes_read;
    j["elapsed_ms"] = e.elapsed_ms;
    put_run_counters(j, e.counters);
    j["end_state"] = e.end_state;
    j["stop_message"] = e.stop_message;
    put_stop_failure(j, e);
    Json folder = Json::array();
    for (const auto& f : e.folder_files) folder.push_back(folder_file_json(f));
    j["folder_files"] = std::move(folder);
  }
  void operator()(const event::Failed& e) const { put_failure(j, e); }
  void operator()(const event::FileRepaired& e) const {
    j["name"] = e.name;
    j["size"] = e.size;
    j["copies"] = e.copies;
  }
  void operator()(const event::NameClash& e) const {
    j["name"] = e.name;
    j["placed_as"] = e.placed_as;
  }
  void operator()(const event::SourceChanged& e) const {
    j["path"] = e.path;
    j["index"] = e.index;
    j["size"] = e.size;
    j["bytes_read"] = e.bytes_read;
    j["size_at_end"] = e.size_at_end;
  }
  void operator()(const event::SourceUnreadable& e) const {
    j["path"] = e.path;
    j["index"] = e.index;
    j["message"] = e.message;
  }
  void operator()(const event::UnreadableRange& e) const {
    j["path"] = e.path;
    j["index"] = e.index;
    j["start"] = e.start;
    j["end"] = e.end;
    j["message"] = e.message;
  }
  void operator()(const event::FileFailed& e) const {
    j["name"] = e.name;
    j["message"] = e.message;
  }
  void operator()(const event::PidChanged& e) const {
    j["from"] = e.from;
    j["to"] = e.to;
    j["at_byte"] = e.at_byte;
  }
  void operator()(const event::SourceSkipped& e) const {
    j["path"] = e.path;
    j["size"] = e.size;
  }
  void operator()(const event::StateRefused& e) const {
    j["name"] = e.name;
    j["reason"] = e.reason;
  }
};

// An indent of -1 keeps the text on one line without blanks. write_finished_json counts on that
// when it cuts off the first and last character.
std::string dump_compact(const Json& j) {
  // ensure_ascii off: UTF-8 is written as is; replace keeps a stray invalid byte from throwing.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// The values are matched to the fields of event::Failed by position, and all five are strings, so
// reordering that struct would still compile but swap their meaning. With os_error 0 the detail
// stays empty.
event::Failed failed_event(const Error& error) {
  return event::Failed{error.message, error.code, error.subject, os_error_name(error.os_error),
                       error.os_error != 0 ? os_error_text(error.os_error) : std::string()};
}

std::string_view event_tag(const ExtractionEvent& event) {
  // Indexed by the variant's position, so the tags must stand in the order of the ExtractionEvent
  // alternatives: index 16 is SourceSkipped and gives "sourceSkipped". A new alternative needs its
  // tag at the same place here.
  static constexpr std::string_view kTags[] = {
      "started",       "sourceOpened",  "fileStarted",  "fileCompleted",      "headerRejected",
      "skippedRepeat", "promoted",      "resynced",     "falsePositiveMagic", "damagedName",
      "progress",      "finished",      "failed",       "fileRepaired",       "nameClash",
      "sourceChanged", "sourceSkipped", "stateRefused", "sourceUnreadable",   "unreadableRange",
      "pidChanged",    "fileFailed"};
  return kTags[event.index()];
}

std::string_view on_disk_text(OnDisk state) {
  switch (state) {
    case OnDisk::complete:
      return "complete";
    case OnDisk::incomplete:
      return "incomplete";
    case OnDisk::complete_newer_under_way:
      return "complete-newer-under-way";
  }
  // Reached only by a value that is none of the enumerators; it then counts as incomplete rather
  // than as a finished file.
  return "incomplete";
}

// The final list may hold tens of thousands of files: each is written on its own, so that the
// whole list never stands as one JSON tree in memory (that took 14 MB for 20 000 files).
bool write_finished_json(const event::Finished& e, const std::function<bool(std::string_view)>& out) {
  // The outer object is opened by hand here and closed by the last piece, so the text is valid
  // JSON only if every call to `out` succeeded. After a false nothing more is sent, and what went
  // out before is a fragment.
  if (!out(R"({"type":"finished","files":[)")) return false;
  for (size_t i = 0; i < e.files.size(); ++i) {
    // The comma goes before each entry but the first, so an empty list comes out as [] and three
    // entries get two commas.
    if (i > 0 && !out(",")) return false;
    if (!out(dump_compact(file_json(e.files[i])))) return false;
  }
  // Holds only the members between the two lists, so this tree stays small however many files
  // there are.
  Json rest = Json::object();
  rest["total_bytes_read"] = e.total_bytes_read;
  rest["elapsed_ms"] = e.elapsed_ms;
  put_run_counters(rest, e.counters);
  rest["end_state"] = e.end_state;
  rest["stop_message"] = e.stop_message;
  put_stop_failure(rest, e);
  const std::string members = dump_compact(rest);  // "{...}": its members follow the list
  // Closes the file list, then adds the members without their own braces: {"a":1} has 7
  // characters, and substr(1, 5) leaves "a":1. The fixed members above keep this part from being
  // empty, so the comma before it is never left dangling. The view points into `members`, which
  // must stay alive during the call.
  if (!out("],") || !out(std::string_view(members).substr(1, members.size() - 2))) return false;
  if (!out(R"(,"folder_files":[)")) return false;
  for (size_t i = 0; i < e.folder_files.size(); ++i) {
    if (i > 0 && !out(",")) return false;
    if (!out(dump_compact(folder_file_json(e.folder_files[i])))) return false;
  }
  return out("]}");
}

namespace {

// The whole line at once, for the listeners and for events written as one line.
std::string finished_json(const event::Finished& e) {
  std::string out;
  // The sum is only a guess that saves regrowing the string; a low one costs time, not
  // correctness. Ten files and five folder files with 300 bytes of names reserve 1024 + 300 + 1400
  // + 500 = 3224 bytes.
  size_t name_bytes = 0;
  for (const ExtractedFile& f : e.files) name_bytes += f.name.size();
  for (const FolderFile& f : e.folder_files) name_bytes += f.name.size();
  // About what the members of each take.
  out.reserve(1024 + name_bytes + e.files.size() * 140 + e.folder_files.size() * 100);
  (void)write_finished_json(e, [&out](std::string_view piece) {
    out += piece;
    return true;
  });
  return out;
}

}  // namespace

std::string to_json(const ExtractionEvent& event) {
  // Handled before the visit, so the one-line text and the piecewise one come from the same code
  // and cannot drift apart.
  if (const auto* finished = std::get_if<event::Finished>(&event)) return finished_json(*finished);
  // The inner pair makes this an object with one member. ordered_json keeps insertion order, so
  // "type" stays ahead of what the visitor appends.
  Json j{{"type", event_tag(event)}};
  std::visit(ToJson{j}, event);
  return dump_compact(j);
}

}  // namespace zelvan
