// ExtractionEvent: everything an extraction session reports, as one tagged value with 22 variants.
//
// Its compact JSON text (to_json) is at once the session-log line, the report's input and the
// payload of the "extraction-event" channel: the first member is "type" with the variant's tag,
// then the variant's fields in the order declared here, with these names.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "extractor/run_counters.h"

namespace zelvan {

// A run of missing bytes in an incomplete file: [start, end).
struct MissingRange {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const MissingRange&) const = default;
};

// How many missing ranges a file entry lists; a damaged large file can have 10^5 of them.
inline constexpr size_t kListedMissingRanges = 8;

// One entry of the final file list: the kept file under `name` (relative, "/" between levels).
struct ExtractedFile {
  ExtractedFile() = default;
  ExtractedFile(std::string name_, uint64_t size_, bool truncated_)
      : name(std::move(name_)), size(size_), truncated(truncated_) {}

  std::string name;
  uint64_t size = 0;
  bool truncated = false;
  // Bytes of the file that no copy supplied (holes in an assembled file, or the end that a
  // single kept copy lacks); 0 for a complete file.
  uint64_t missing_bytes = 0;
  // No single copy held the file whole; assembly from several copies completed it.
  bool repaired = false;
  // All missing ranges, and the first kListedMissingRanges of them in file order.
  uint64_t missing_range_count = 0;
  std::vector<MissingRange> first_missing_ranges;
  bool operator==(const ExtractedFile&) const = default;
};

// A file of the broadcast as the output folder holds it after a run, whichever run left it there.
enum class OnDisk : uint8_t {
  complete,
  incomplete,
  // Complete on disk; a newer version of it is being assembled beside it and replaces it once
  // it is complete.
  complete_newer_under_way,
};
// "complete", "incomplete", "complete-newer-under-way".
std::string_view on_disk_text(OnDisk state);

struct FolderFile {
  std::string name;
  uint64_t declared_size = 0;  // of the version on disk
  uint64_t size = 0;
  OnDisk state = OnDisk::incomplete;
  uint64_t missing_bytes = 0;
  uint64_t missing_range_count = 0;
  std::vector<MissingRange> first_missing_ranges;
  // Complete, and not by this run's copies alone: complete before this run, or completed by
  // going on from the state an earlier run kept.
  bool from_earlier = false;
  bool operator==(const FolderFile&) const = default;
};

namespace event {

struct Started {
  uint64_t total_bytes = 0;
  uint32_t source_count = 0;
  uint16_t pid = 0;
  bool operator==(const Started&) const = default;
};
struct SourceOpened {
  std::string path;
  uint32_t index = 0;
  uint32_t total = 0;
  uint64_t size = 0;
  bool operator==(const SourceOpened&) const = default;
};
struct FileStarted {
  std::string name;
  uint64_t expected_size = 0;
  bool operator==(const FileStarted&) const = default;
};
struct FileCompleted {
  std::string name;
  uint64_t size = 0;
  uint64_t expected_size = 0;
  bool truncated = false;
  bool operator==(const FileCompleted&) const = default;
};
struct HeaderRejected {
  uint64_t name_len = 0;
  uint64_t payload_size = 0;
  std::string reason;
  bool operator==(const HeaderRejected&) const = default;
};
struct SkippedRepeat {
  std::string name;
  uint64_t kept_size = 0;
  bool operator==(const SkippedRepeat&) const = default;
};
struct Promoted {
  std::string name;
  uint64_t previous_size = 0;
  uint64_t new_size = 0;
  bool new_truncated = false;
  bool operator==(const Promoted&) const = default;
};
struct Resynced {
  std::string dropped_name;
  uint64_t kept_bytes = 0;
  uint64_t declared_bytes = 0;
  bool operator==(const Resynced&) const = default;
};
struct FalsePositiveMagic {
  std::string in_file;
  uint64_t body_offset = 0;
  bool operator==(const FalsePositiveMagic&) const = default;
};
struct DamagedName {
  uint64_t declared_len = 0;
  std::string salvaged;
  bool operator==(const DamagedName&) const = default;
};
struct Progress {
  uint64_t bytes_read = 0;
  uint64_t total_bytes = 0;
  double mbps = 0.0;
  double percent = 0.0;
  bool operator==(const Progress&) const = default;
};
// `message` is the text for the terminal, the log and the report; the window words the failure
// by `code` (failure_codes.h), naming `subject` (the file), and by `system_error`, the system
// error's name ("ENOSPC", "" when none), whose own words are `detail`.
struct Failed {
  std::string message;
  std::string code = {};
  std::string subject = {};
  std::string system_error = {};
  std::string detail = {};
  bool operator==(const Failed&) const = default;
};
struct Finished {
  std::vector<ExtractedFile> files;
  uint64_t total_bytes_read = 0;
  uint64_t elapsed_ms = 0;
  // Written as members of the event itself, named and ordered as kRunCounterFields lists them,
  // not as a nested object.
  RunCounters counters;
  // "clean", "mid-magic2", "mid-header", "mid-filename", "cancelled", or "output-failed" when an
  // error of the whole output folder (full, read-only, failing, gone) ended the run early.
  std::string end_state;
  // For "output-failed": the error, in the user's words; empty otherwise.
  std::string stop_message = {};
  // For "output-failed": the same error as a `failed` event carries it, so that the window words
  // it as it words a failure (what could not be written, and why); none otherwise.
  std::optional<Failed> stop_failure = {};
  // Every file of the broadcast that the output folder holds now, earlier runs' included, by
  // name; empty when the folder's ledger could not be kept.
  std::vector<FolderFile> folder_files = {};
  bool operator==(const Finished&) const = default;
};
// A file that no single copy held whole was completed from `copies` copies; sent just before
// the fileCompleted of the copy that completed it.
struct FileRepaired {
  std::string name;
  uint64_t size = 0;
  uint32_t copies = 0;
  bool operator==(const FileRepaired&) const = default;
};

// A record's path clashed with a file or a folder already there (one record named "docs", another
// "docs/readme.txt"), so its file went under `placed_as` instead of `name`. Sent once per name,
// before its fileStarted.
struct NameClash {
  std::string name;
  std::string placed_as;
  bool operator==(const NameClash&) const = default;
};
// A recording that an earlier run into this output folder read to its end: it is not read again.
struct SourceSkipped {
  std::string path;
  uint64_t size = 0;
  bool operator==(const SourceSkipped&) const = default;
};
// A state file in the output folder was not trusted and was set aside (renamed "...-refused").
struct StateRefused {
  std::string name;    // the state file, relative to the output folder
  std::string reason;  // refusal_text
  bool operator==(const StateRefused&) const = default;
};
// A recording held another number of bytes when its end was read than it had when it was opened
// (`size`, as in its sourceOpened): it was cut or written to during the run, so what was read of
// it may not be the recording the user chose.
//
// `size_at_end` is its size by the file system when its end was read: above `size` while a copy
// onto the stick is still under way (the recording grew), below it when it was cut.
struct SourceChanged {
  std::string path;
  uint32_t index = 0;
  uint64_t size = 0;
  uint64_t bytes_read = 0;
  uint64_t size_at_end = 0;
  bool operator==(const SourceChanged&) const = default;
};
// A recording that could not be opened at all (gone, no permission, a dead stick). It is named
// here, after its sourceOpened, and the recordings after it are read.
struct SourceUnreadable {
  std::string path;
  uint32_t index = 0;
  std::string message;   // the system's text: "No such file or directory (os error 2)"
  int error_number = 0;  // its errno (0 for a recording that is no regular file); not written
  bool operator==(const SourceUnreadable&) const = default;
};
// Bytes [start, end) of a recording could not be read: a read there failed, and failed again
// when tried once more. Reading went on after them. The files whose bytes lay there lost them.
struct UnreadableRange {
  std::string path;
  uint32_t index = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  std::string message;  // the system's text for the failed read
  bool operator==(const UnreadableRange&) const = default;
};
// One file could not be written where its name asked (a name or a size the output's file system
// refuses: EPERM, EINVAL, ENAMETOOLONG, EFBIG, EEXIST and the like). That file only is lost or
// left incomplete; the run goes on with the others. `message` says why in the user's words.
struct FileFailed {
  std::string name;
  std::string message;
  bool operator==(const FileFailed&) const = default;
};
// The followed PID stopped carrying data and `to` began carrying records: the session follows
// `to` from the stream byte `at_byte` on.
struct PidChanged {
  uint16_t from = 0;
  uint16_t to = 0;
  uint64_t at_byte = 0;
  bool operator==(const PidChanged&) const = default;
};

}  // namespace event

// The failed event of `error`: its text, code and subject, and its system error's name and words.
event::Failed failed_event(const Error& error);

using ExtractionEvent =
    std::variant<event::Started, event::SourceOpened, event::FileStarted, event::FileCompleted,
                 event::HeaderRejected, event::SkippedRepeat, event::Promoted, event::Resynced,
                 event::FalsePositiveMagic, event::DamagedName, event::Progress, event::Finished,
                 event::Failed, event::FileRepaired, event::NameClash, event::SourceChanged,
                 event::SourceSkipped, event::StateRefused, event::SourceUnreadable, event::UnreadableRange,
                 event::PidChanged, event::FileFailed>;

// The variant's tag: "started", "sourceOpened", ..., "failed", "fileRepaired", "nameClash",
// "sourceChanged", "sourceSkipped", "stateRefused", "sourceUnreadable", "unreadableRange",
// "pidChanged", "fileFailed".
std::string_view event_tag(const ExtractionEvent& event);

// Compact JSON: no blanks, members in declared order, UTF-8 written as is, unsigned integers as
// plain numbers, doubles in the shortest form that reads back the same and always with a
// fraction or exponent ("0.0", "12.5"). Text that is not valid UTF-8 is written with U+FFFD.
std::string to_json(const ExtractionEvent& event);
// The same text of a `finished` event, handed to `out` piece by piece (a list of tens of
// thousands of files need not stand whole in memory); stops where `out` returns false.
bool write_finished_json(const event::Finished& finished, const std::function<bool(std::string_view)>& out);

}  // namespace zelvan
