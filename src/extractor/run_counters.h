// RunCounters: every counter of one extraction run, as the `finished` event and the report's
// totals carry them.
//
// Each part of the engine counts its own members in a RunCounters of its own (the payload filter
// the packets, the record parser the records, the store the repeats, promotions and name clashes) with plain
// member increments; the session adds them up at the end. kRunCounterFields names every member
// once, in the order the JSON texts list them, so that writing and reading the counters is a loop
// over the table and a new counter is one member plus one row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvan {

struct RunCounters {
  uint64_t total_packets = 0;
  uint64_t matched_pid_packets = 0;
  uint64_t magics_found = 0;
  uint64_t rejected_headers = 0;
  uint64_t resync_count = 0;
  uint64_t false_positive_magics = 0;
  uint64_t skipped_repeats = 0;
  uint64_t promotions = 0;
  uint64_t cc_discontinuities = 0;
  uint64_t duplicate_packets_skipped = 0;
  uint64_t damaged_names = 0;
  uint64_t repaired_files = 0;
  uint64_t name_clashes = 0;
  // Recordings an earlier run into the output folder read to their end, not read again.
  uint64_t skipped_recordings = 0;
  // Files complete on disk, and not by this run's copies alone (FolderFile::from_earlier).
  uint64_t completed_earlier = 0;
  // Bytes of the recordings that could not be read, in how many ranges, and recordings that
  // could not be opened at all (the reader's counts).
  uint64_t unreadable_bytes = 0;
  uint64_t unreadable_ranges = 0;
  uint64_t unopened_recordings = 0;
  uint64_t changed_recordings = 0;  // recordings whose size changed while they were read
  // Times the session moved to another PID (the session's count).
  uint64_t pid_changes = 0;
  // Files the output's file system refused one by one (the store's count).
  uint64_t failed_files = 0;
  bool operator==(const RunCounters&) const = default;
};

struct RunCounterField {
  std::string_view name;  // the JSON member's name
  uint64_t RunCounters::*member;
};

inline constexpr std::array<RunCounterField, 21> kRunCounterFields{{
    {"total_packets", &RunCounters::total_packets},
    {"matched_pid_packets", &RunCounters::matched_pid_packets},
    {"magics_found", &RunCounters::magics_found},
    {"rejected_headers", &RunCounters::rejected_headers},
    {"resync_count", &RunCounters::resync_count},
    {"false_positive_magics", &RunCounters::false_positive_magics},
    {"skipped_repeats", &RunCounters::skipped_repeats},
    {"promotions", &RunCounters::promotions},
    {"cc_discontinuities", &RunCounters::cc_discontinuities},
    {"duplicate_packets_skipped", &RunCounters::duplicate_packets_skipped},
    {"damaged_names", &RunCounters::damaged_names},
    {"repaired_files", &RunCounters::repaired_files},
    {"name_clashes", &RunCounters::name_clashes},
    {"skipped_recordings", &RunCounters::skipped_recordings},
    {"completed_earlier", &RunCounters::completed_earlier},
    {"unreadable_bytes", &RunCounters::unreadable_bytes},
    {"unreadable_ranges", &RunCounters::unreadable_ranges},
    {"unopened_recordings", &RunCounters::unopened_recordings},
    {"changed_recordings", &RunCounters::changed_recordings},
    {"pid_changes", &RunCounters::pid_changes},
    {"failed_files", &RunCounters::failed_files},
}};

namespace run_counters_detail {

constexpr bool each_member_and_name_once() {
  for (size_t i = 0; i < kRunCounterFields.size(); ++i) {
    for (size_t k = i + 1; k < kRunCounterFields.size(); ++k) {
      if (kRunCounterFields[i].member == kRunCounterFields[k].member) return false;
      if (kRunCounterFields[i].name == kRunCounterFields[k].name) return false;
    }
  }
  return true;
}

}  // namespace run_counters_detail

// A member added to the struct without its row would be left out of the run's sum and of every
// JSON text.
static_assert(sizeof(RunCounters) == kRunCounterFields.size() * sizeof(uint64_t),
              "every member of RunCounters needs its row in kRunCounterFields");
static_assert(run_counters_detail::each_member_and_name_once(),
              "a row of kRunCounterFields repeats a member or a name");

inline RunCounters& operator+=(RunCounters& sum, const RunCounters& part) {
  for (const RunCounterField& f : kRunCounterFields) sum.*f.member += part.*f.member;
  return sum;
}

inline RunCounters operator+(RunCounters sum, const RunCounters& part) { return sum += part; }

// Sets the counters as members of a JSON object (nlohmann's; an ordered one keeps the table's
// order after the members already there).
template <class Json>
void put_run_counters(Json& object, const RunCounters& counters) {
  for (const RunCounterField& f : kRunCounterFields) object[std::string(f.name)] = counters.*f.member;
}

}  // namespace zelvan
