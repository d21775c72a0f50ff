// The extraction report: what one finished session read, counted and wrote, and every recovery
// incident, in the shape of the pretty JSON document left in the output folder.
//
// ReportAccumulator is the pure core: it takes the session's events one by one and, at `finished`,
// builds the Report. It does no I/O.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_version.h"
#include "extractor/extraction_event.h"

namespace zelvan {

struct SourceEntry {
  std::string path;
  uint64_t size = 0;
  uint32_t index = 0;
  bool operator==(const SourceEntry&) const = default;
};

struct FileSummary {
  std::string name;
  uint64_t declared_size = 0;
  uint64_t final_size = 0;
  bool truncated = false;
  uint64_t missing_bytes = 0;
  bool operator==(const FileSummary&) const = default;
};

struct ResyncEntry {
  std::string dropped_name;
  uint64_t kept_bytes = 0;
  uint64_t declared_bytes = 0;
  uint64_t missing_bytes = 0;
  bool operator==(const ResyncEntry&) const = default;
};

// Incidents the report carries exactly as their events tell them.
using FalsePositiveEntry = event::FalsePositiveMagic;
using RejectedHeaderEntry = event::HeaderRejected;
using PromotionEntry = event::Promoted;
using DamagedNameEntry = event::DamagedName;
// A file completed from several copies. One completed at the very end of the data has no event;
// the final list's flag brings it in with copies 0, as no count is known for it.
using RepairedFileEntry = event::FileRepaired;

// A record whose path clashed with another file or folder, and where its file went instead.
using NameClashEntry = event::NameClash;
// A recording whose size changed while it was read.
using ChangedSourceEntry = event::SourceChanged;
// A recording that could not be opened, a range of one that could not be read, a move to
// another PID.
using UnreadableSourceEntry = event::SourceUnreadable;
using UnreadableRangeEntry = event::UnreadableRange;
using PidChangeEntry = event::PidChanged;
// A file the output's file system refused, on its own.
using FailedFileEntry = event::FileFailed;

// A file whose later copies were read past because it was already complete: how many times.
struct SkippedRepeatEntry {
  std::string name;
  uint64_t count = 0;
  bool operator==(const SkippedRepeatEntry&) const = default;
};

// How many entries each detail list holds at most. A long run over a carousel of many small
// files meets some incidents (repeats above all) hundreds of thousands of times; the report lists
// the first ones and counts the rest under "not_listed", so that memory stays flat.
inline constexpr size_t kReportListLimit = 1000;
// A recording an earlier run into the folder read to its end, not read again.
using SkippedSourceEntry = event::SourceSkipped;
// A state file of the folder that was not trusted and was set aside.
using RefusedStateEntry = event::StateRefused;

// Where an incomplete file of the final list has its holes.
struct MissingRangesEntry {
  std::string name;
  uint64_t missing_bytes = 0;
  uint64_t missing_range_count = 0;
  std::vector<MissingRange> first_missing_ranges;
  bool operator==(const MissingRangesEntry&) const = default;
};

struct Totals {
  uint64_t total_bytes_read = 0;
  RunCounters counters;  // those of `finished`, written as members of the totals
  std::string end_state;
  std::string stop_message;  // why an "output-failed" run stopped
  uint64_t file_count = 0;
  uint64_t truncated_count = 0;
  bool operator==(const Totals&) const = default;
};

struct Details {
  std::vector<ResyncEntry> resyncs;
  std::vector<FalsePositiveEntry> false_positives;
  std::vector<RejectedHeaderEntry> rejected_headers;
  std::vector<SkippedRepeatEntry> skipped_repeats;  // one entry per name, by name
  std::vector<PromotionEntry> promotions;
  std::vector<DamagedNameEntry> damaged_names;
  std::vector<RepairedFileEntry> repaired_files;
  std::vector<MissingRangesEntry> missing_ranges;  // in the final list's order
  std::vector<NameClashEntry> name_clashes;
  std::vector<ChangedSourceEntry> changed_sources;
  std::vector<UnreadableSourceEntry> unreadable_sources;
  std::vector<UnreadableRangeEntry> unreadable_ranges;
  std::vector<PidChangeEntry> pid_changes;
  std::vector<FailedFileEntry> failed_files;
  // Per list (by its member name), the entries beyond kReportListLimit that are not listed; for
  // skipped_repeats, the repeats of names beyond the limit.
  std::map<std::string, uint64_t> not_listed;
  std::vector<SkippedSourceEntry> skipped_sources;
  std::vector<RefusedStateEntry> refused_states;
  bool operator==(const Details&) const = default;
};

// Who the session was: fixed when its recorder is made.
struct SessionIdentity {
  std::string session_id;        // "session-" + started_unix_ms
  uint64_t started_unix_ms = 0;  // milliseconds since the Unix epoch; 64 bits last for ages
  std::string output_dir;        // as text, invalid UTF-8 replaced
};

struct Report {
  std::string session_id;
  std::string app_version;
  uint64_t started_unix_ms = 0;
  uint64_t elapsed_ms = 0;
  std::string output_dir;
  uint16_t pid = 0;
  std::vector<SourceEntry> sources;
  Totals totals;
  std::vector<FileSummary> files;  // ascending by the names' UTF-8 bytes
  // Every file of the broadcast in the output folder as it is on disk after this run, earlier
  // runs' included (`files` tells this run's copies); by name.
  std::vector<FolderFile> on_disk;
  Details details;
  bool operator==(const Report&) const = default;
};

// The payload of "diagnostic-report-ready".
struct DiagnosticReportReady {
  std::string session_id;
  std::string report_path;
  std::string log_dir;
};

// The name of the report's second copy, beside the session's log in the log directory.
inline std::string session_report_name(std::string_view session_id) {
  return std::string(session_id) + ".report.json";
}

class ReportAccumulator {
 public:
  // Takes one event into the accumulators; `progress`, `finished` and `failed` change nothing.
  void add(const ExtractionEvent& event);

  // The report of a session that ended with `finished`, from the accumulators as they are now.
  Report build(const event::Finished& finished, const SessionIdentity& identity) const&;
  // The same, taking the accumulators' contents instead of copying them (tens of thousands of
  // file entries): the accumulator is empty afterwards.
  Report build(const event::Finished& finished, const SessionIdentity& identity) &&;
  // The same with `on_disk` left empty: for a writer that writes the finished event's
  // folder_files in its place (write_report_text with the list given), not a copy of it.
  Report build_without_on_disk(const event::Finished& finished, const SessionIdentity& identity) &&;

 private:
  // A file's figures while the session runs; its name is the map's key.
  struct FileTally {
    uint64_t declared_size = 0;
    uint64_t final_size = 0;
    uint64_t missing_bytes = 0;
    bool truncated = false;
  };
  static Report build_from(std::map<std::string, FileTally> files, Details details,
                           const std::map<std::string, uint64_t>& skipped_counts, uint16_t pid,
                           std::vector<SourceEntry> sources, const event::Finished& finished,
                           const SessionIdentity& identity, bool with_on_disk = true);

  uint16_t pid_ = 0;
  std::vector<SourceEntry> sources_;
  std::map<std::string, FileTally> files_;          // by name
  std::map<std::string, uint64_t> skipped_counts_;  // at most kReportListLimit names
  Details details_;
};

}  // namespace zelvan
