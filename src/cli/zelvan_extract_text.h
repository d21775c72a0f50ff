// What zelvan-extract shows a person: byte counts, durations, the live progress line and the
// closing summary. Pure functions of their inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extractor/extraction_event.h"

namespace zelvan::cli {

// Decimal units, like the speed: "999 B", "1.5 kB", "2.0 GB".
std::string format_bytes(uint64_t bytes);

// "850 ms", "3.4 s", "2 min 05 s", "1 h 02 min".
std::string format_duration(uint64_t milliseconds);

// One line without line ending: " 42.5%  850.0 MB of 2.0 GB  95.2 MB/s  photo.jpg".
// `current_file` may be empty.
std::string format_progress_line(const event::Progress& progress, const std::string& current_file);

// Said when a run that was not cancelled found no file at all: the recordings are likely of
// another channel, or not recordings.
inline constexpr const char* kNoRecordsText =
    "No files were found in these recordings. Are they recordings of the Zelvan channel?";

// Said when every recording was skipped, read to its end by an earlier run into the folder.
inline constexpr const char* kAllReadText =
    "Nothing new to read: an earlier run into this folder read every one of these recordings.";

// Said under the names of incomplete files.
inline constexpr const char* kIncompleteAdvice =
    "These files lost data in reception. They may not open. A longer recording usually completes them.";

// How many incomplete files the summary names before it counts the rest.
inline constexpr size_t kNamedIncompleteFiles = 10;

// What the run heard about its recordings besides the final event, for the summary.
struct RecordingNotes {
  std::vector<event::SourceChanged> changed_sources;        // size changed while read
  std::vector<event::SourceUnreadable> unreadable_sources;  // could not be opened
  std::vector<event::PidChanged> pid_changes;
  // The final list's counts, when the `finished` given holds only its first incomplete files
  // (a list of tens of thousands of files is not kept twice for the summary).
  std::optional<uint64_t> file_count;
  std::optional<uint64_t> incomplete_count;
  // The same for the folder's list, when the `finished` given holds only its incomplete files.
  std::optional<uint64_t> folder_file_count;
  std::optional<uint64_t> folder_newer_count;
};

// Said under a recording that changed while it was read.
inline constexpr const char* kChangedAdvice = "If it is still being copied, run again once copying is over.";

// The closing summary, several lines each ending in a line feed, in plain words: how the run
// ended, the files (incomplete and repaired), the time, the data read, the incomplete files by
// name with advice, renamed files, recordings that could not be opened, unreadable areas,
// recordings that changed while read, a move of the data to another PID, and the report.
// `verbose` adds the packet and recovery counters, which the report holds in any case.
// `report_path` may be empty when no report was announced.
std::string format_summary(const event::Finished& finished, const std::string& report_path,
                           bool verbose = false, const RecordingNotes& notes = {});

}  // namespace zelvan::cli
