/*
 * Checks how the events of a run become a Report, and how that Report becomes JSON text and is
 * read back. The helper build() feeds a list of events and then the closing Finished into a
 * ReportAccumulator and returns the finished Report. Two tests compare the whole text with
 * hand-written JSON, character for character, so spacing, member order and list order all count.
 * Further tests look at single parts of the Report: file entries, totals, repaired files, missing
 * ranges and the cap on long lists.
 */
#include "logging/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/report_text.h"
#include "support/file_entry.h"

namespace zelvan {
namespace {

using test::file_entry;

SessionIdentity identity() { return {"session-1700000000000", 1700000000000ULL, "/out/\xc3\xbc"}; }

// Adds the events in list order, because a later event for the same name changes the entry an
// earlier one made. Finished is passed twice: as the last event and again to the accumulator's
// build(). Each call starts with a new accumulator, so nothing carries over between cases and the
// same input can be built a second time for comparison.
Report build(const std::vector<ExtractionEvent>& events, const event::Finished& finished) {
  ReportAccumulator accumulator;
  for (const auto& e : events) accumulator.add(e);
  accumulator.add(finished);
  return accumulator.build(finished, identity());
}

// A run that meets every kind of incident. The expected text below is written by hand from the
// report's layout rules, not produced by the code under test.
TEST(ReportText, RunWithEveryKindOfIncident) {
  // Several records depend on the order here. b.txt starts with 10 bytes and later with 12, so its
  // entry ends with a declared size of 12, while its two SkippedRepeat events merge into one
  // record with count 2. /rec/c.ts could not be read, so it is listed under unreadable_sources and
  // not under sources. The failed file gets a failed_files record but no entry in files, as it has
  // no start event and is not in the final list.
  const std::vector<ExtractionEvent> events = {
      event::Started{3000, 2, 6530},
      event::SourceOpened{"/rec/a.ts", 0, 2, 1000},
      event::SourceOpened{"/rec/b\"q\\.ts", 1, 2, 500},
      event::FileStarted{"b.txt", 10},
      event::HeaderRejected{0, 5, "name length is zero"},
      event::FileStarted{"a.bin", 100},
      event::FalsePositiveMagic{"a.bin", 40},
      event::Resynced{"a.bin", 60, 100},
      event::FileCompleted{"a.bin", 60, 100, true},
      event::SkippedRepeat{"b.txt", 10},
      event::FileStarted{"b.txt", 12},
      event::SkippedRepeat{"b.txt", 12},
      event::SkippedRepeat{"a.bin", 60},
      event::DamagedName{30, "d\x01x"},
      event::Progress{1500, 3000, 12.5, 50.0},
      event::FileStarted{"c.dat", 5},
      event::Promoted{"c.dat", 3, 7, false},
      event::FileCompleted{"c.dat", 7, 5, false},
      event::FileStarted{"\xd8\xaf\xd9\x81\xd8\xaa\xd8\xb1.txt", 9},
      event::FileStarted{"e.mp4", 50},
      event::FileRepaired{"e.mp4", 50, 3},
      event::FileCompleted{"e.mp4", 50, 50, false},
      event::FileStarted{"f.iso", 8192},
      event::NameClash{"docs", "docs~1a2b3c4d"},
      event::SourceChanged{"/rec/a.ts", 0, 1000, 400, 1100},
      event::SourceUnreadable{"/rec/c.ts", 2, "Input/output error (os error 5)"},
      event::UnreadableRange{"/rec/b\"q\\.ts", 1, 4096, 8192, "Input/output error (os error 5)"},
      event::PidChanged{6530, 258, 1200},
      event::FileFailed{"a\uFF1Ab.txt",
                        "Could not create output file for \"a\uFF1Ab.txt\": Invalid argument (os error 22)"},
  };
  // The counters are plain inputs and are not meant to add up with the events: three SkippedRepeat
  // events were sent, yet skipped_repeats is set to 1, and the totals must show that 1. This
  // proves that the totals are copied from Finished and not recounted from the details.
  event::Finished finished;
  // Listed out of order, as the report sorts files by the bytes of their names: B.log (0x42) comes
  // before a.bin (0x61), and the Arabic name, starting with 0xd8, comes last. That name has only a
  // start event, so it appears as the eighth file, truncated with all 9 bytes missing. The totals
  // count this list alone: file_count is 7 and truncated_count is 2, for a.bin and f.iso. The two
  // holes of f.iso, 0 to 500 and 4096 to 4596, make up its 1000 missing bytes.
  finished.files = {file_entry("a.bin", 60, true, 40),
                    file_entry("c.dat", 7, false),
                    file_entry("B.log", 4, false),
                    file_entry("b.txt", 12, false),
                    file_entry("e.mp4", 50, false, 0, true),
                    file_entry("f.iso", 8192, true, 1000, false, 2, {{0, 500}, {4096, 4596}}),
                    file_entry("g.bin", 70, false, 0, true)};
  finished.total_bytes_read = 1500;
  finished.elapsed_ms = 1234;
  finished.counters.total_packets = 8;
  finished.counters.matched_pid_packets = 7;
  finished.counters.magics_found = 6;
  finished.counters.rejected_headers = 1;
  finished.counters.resync_count = 1;
  finished.counters.false_positive_magics = 1;
  finished.counters.skipped_repeats = 1;
  finished.counters.promotions = 1;
  finished.counters.cc_discontinuities = 2;
  finished.counters.duplicate_packets_skipped = 3;
  finished.counters.damaged_names = 1;
  finished.counters.repaired_files = 2;
  finished.counters.name_clashes = 1;
  // Agrees with the UnreadableRange event: 8192 - 4096 = 4096, the end being exclusive.
  finished.counters.unreadable_bytes = 4096;
  finished.counters.unreadable_ranges = 1;
  finished.counters.unopened_recordings = 1;
  finished.counters.changed_recordings = 1;
  finished.counters.pid_changes = 1;
  finished.counters.failed_files = 1;
  finished.end_state = "cancelled";
  // Unlike files, on_disk keeps the order given here, so old.txt stays ahead of f.iso. old.txt has
  // no event and is not in the final list, so it appears in on_disk only; its closing true becomes
  // from_earlier.
  finished.folder_files = {
      {"old.txt", 3, 3, OnDisk::complete, 0, 0, {}, true},
      {"f.iso", 8192, 8192, OnDisk::incomplete, 1000, 2, {{0, 500}, {4096, 4596}}, false}};

  const std::string expected = R"j({
  "session_id": "session-1700000000000",
  "app_version": "2.0.3",
  "started_unix_ms": 1700000000000,
  "elapsed_ms": 1234,
  "output_dir": "/out/ü",
  "pid": 6530,
  "sources": [
    {
      "path": "/rec/a.ts",
      "size": 1000,
      "index": 0
    },
    {
      "path": "/rec/b\"q\\.ts",
      "size": 500,
      "index": 1
    }
  ],
  "totals": {
    "total_bytes_read": 1500,
    "total_packets": 8,
    "matched_pid_packets": 7,
    "magics_found": 6,
    "rejected_headers": 1,
    "resync_count": 1,
    "false_positive_magics": 1,
    "skipped_repeats": 1,
    "promotions": 1,
    "cc_discontinuities": 2,
    "duplicate_packets_skipped": 3,
    "damaged_names": 1,
    "repaired_files": 2,
    "name_clashes": 1,
    "skipped_recordings": 0,
    "completed_earlier": 0,
    "unreadable_bytes": 4096,
    "unreadable_ranges": 1,
    "unopened_recordings": 1,
    "changed_recordings": 1,
    "pid_changes": 1,
    "failed_files": 1,
    "end_state": "cancelled",
    "stop_message": "",
    "file_count": 7,
    "truncated_count": 2
  },
  "files": [
    {
      "name": "B.log",
      "declared_size": 4,
      "final_size": 4,
      "truncated": false,
      "missing_bytes": 0
    },
    {
      "name": "a.bin",
      "declared_size": 100,
      "final_size": 60,
      "truncated": true,
      "missing_bytes": 40
    },
    {
      "name": "b.txt",
      "declared_size": 12,
      "final_size": 12,
      "truncated": false,
      "missing_bytes": 0
    },
    {
      "name": "c.dat",
      "declared_size": 5,
      "final_size": 7,
      "truncated": false,
      "missing_bytes": 0
    },
    {
      "name": "e.mp4",
      "declared_size": 50,
      "final_size": 50,
      "truncated": false,
      "missing_bytes": 0
    },
    {
      "name": "f.iso",
      "declared_size": 8192,
      "final_size": 8192,
      "truncated": true,
      "missing_bytes": 1000
    },
    {
      "name": "g.bin",
      "declared_size": 70,
      "final_size": 70,
      "truncated": false,
      "missing_bytes": 0
    },
    {
      "name": "دفتر.txt",
      "declared_size": 9,
      "final_size": 0,
      "truncated": true,
      "missing_bytes": 9
    }
  ],
  "on_disk": [
    {
      "name": "old.txt",
      "declared_size": 3,
      "size": 3,
      "state": "complete",
      "missing_bytes": 0,
      "missing_range_count": 0,
      "first_missing_ranges": [],
      "from_earlier": true
    },
    {
      "name": "f.iso",
      "declared_size": 8192,
      "size": 8192,
      "state": "incomplete",
      "missing_bytes": 1000,
      "missing_range_count": 2,
      "first_missing_ranges": [
        [
          0,
          500
        ],
        [
          4096,
          4596
        ]
      ],
      "from_earlier": false
    }
  ],
  "details": {
    "resyncs": [
      {
        "dropped_name": "a.bin",
        "kept_bytes": 60,
        "declared_bytes": 100,
        "missing_bytes": 40
      }
    ],
    "false_positives": [
      {
        "in_file": "a.bin",
        "body_offset": 40
      }
    ],
    "rejected_headers": [
      {
        "name_len": 0,
        "payload_size": 5,
        "reason": "name length is zero"
      }
    ],
    "skipped_repeats": [
      {
        "name": "a.bin",
        "count": 1
      },
      {
        "name": "b.txt",
        "count": 2
      }
    ],
    "promotions": [
      {
        "name": "c.dat",
        "previous_size": 3,
        "new_size": 7,
        "new_truncated": false
      }
    ],
    "damaged_names": [
      {
        "declared_len": 30,
        "salvaged": "d\u0001x"
      }
    ],
    "repaired_files": [
      {
        "name": "e.mp4",
        "size": 50,
        "copies": 3
      },
      {
        "name": "g.bin",
        "size": 70,
        "copies": 0
      }
    ],
    "missing_ranges": [
      {
        "name": "f.iso",
        "missing_bytes": 1000,
        "missing_range_count": 2,
        "first_missing_ranges": [
          [
            0,
            500
          ],
          [
            4096,
            4596
          ]
        ]
      }
    ],
    "name_clashes": [
      {
        "name": "docs",
        "placed_as": "docs~1a2b3c4d"
      }
    ],
    "changed_sources": [
      {
        "path": "/rec/a.ts",
        "index": 0,
        "size": 1000,
        "bytes_read": 400,
        "size_at_end": 1100
      }
    ],
    "skipped_sources": [],
    "refused_states": [],
    "unreadable_sources": [
      {
        "path": "/rec/c.ts",
        "index": 2,
        "message": "Input/output error (os error 5)"
      }
    ],
    "unreadable_ranges": [
      {
        "path": "/rec/b\"q\\.ts",
        "index": 1,
        "start": 4096,
        "end": 8192,
        "message": "Input/output error (os error 5)"
      }
    ],
    "pid_changes": [
      {
        "from": 6530,
        "to": 258,
        "at_byte": 1200
      }
    ],
    "failed_files": [
      {
        "name": "a：b.txt",
        "message": "Could not create output file for \"a：b.txt\": Invalid argument (os error 22)"
      }
    ],
    "not_listed": {
      "resyncs": 0,
      "false_positives": 0,
      "rejected_headers": 0,
      "skipped_repeats": 0,
      "promotions": 0,
      "damaged_names": 0,
      "repaired_files": 0,
      "missing_ranges": 0,
      "name_clashes": 0,
      "changed_sources": 0,
      "skipped_sources": 0,
      "refused_states": 0,
      "unreadable_sources": 0,
      "unreadable_ranges": 0,
      "pid_changes": 0,
      "failed_files": 0
    }
  }
})j";
  // The streamed error() is evaluated only when the assertion fails, so it is not called on a
  // result that holds text.
  auto text = report_text(build(events, finished));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, expected);
  // Read back, the file list is the one written.
  auto files = report_files_from_text(*text);
  ASSERT_TRUE(files) << files.error();
  // Compares with a second, independent build of the same input, so names, sizes and flags must
  // survive the trip through JSON, the Arabic name included.
  EXPECT_EQ(*files, build(events, finished).files);
}

// Separates two kinds of bad input. A text that is cut short, is not an object or has no list
// under files fails as a whole, while an unusable element inside the list is dropped and the rest
// is kept. In the second case three of the four elements go and only "c" remains, its flag false
// because "yes" is not a boolean.
TEST(ReportText, FilesReadBackSkipWhatIsNotAFileEntry) {
  struct Case {
    const char* text;
    // Whether the text as a whole is accepted; files is compared only when this is true.
    bool read;
    std::vector<FileSummary> files;
    const char* why;
  } cases[] = {
      {R"({"files":[{"name":"a","truncated":true},{"name":"b"}]})",
       true,
       {{"a", 0, 0, true, 0}, {"b", 0, 0, false, 0}},
       "missing members keep their defaults"},
      {R"({"files":[7,{"truncated":true},{"name":3},{"name":"c","truncated":"yes"}]})",
       true,
       {{"c", 0, 0, false, 0}},
       "entries without a text name are left out; a flag must be a boolean"},
      {R"({"files":{}})", false, {}, "files is no list"},
      {R"([1,2])", false, {}, "no object"},
      {"{\"files\":[", false, {}, "cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto files = report_files_from_text(c.text);
    ASSERT_EQ(static_cast<bool>(files), c.read);
    // A failed result holds no list, so it must not be dereferenced.
    if (c.read) {
      EXPECT_EQ(*files, c.files);
    }
  }
}

// With no records, each list is written as [] on its own line and no member is dropped: the totals
// show zeros and not_listed still names every list. A reader of the report can therefore count on
// the same members being there for any run.
TEST(ReportText, RunWithoutRecordsWritesEmptyBrackets) {
  event::Finished finished;
  finished.end_state = "clean";
  auto text = report_text(build({event::Started{0, 1, 258}}, finished));
  ASSERT_TRUE(text);
  const std::string expected = R"({
  "session_id": "session-1700000000000",
  "app_version": "2.0.3",
  "started_unix_ms": 1700000000000,
  "elapsed_ms": 0,
  "output_dir": "/out/ü",
  "pid": 258,
  "sources": [],
  "totals": {
    "total_bytes_read": 0,
    "total_packets": 0,
    "matched_pid_packets": 0,
    "magics_found": 0,
    "rejected_headers": 0,
    "resync_count": 0,
    "false_positive_magics": 0,
    "skipped_repeats": 0,
    "promotions": 0,
    "cc_discontinuities": 0,
    "duplicate_packets_skipped": 0,
    "damaged_names": 0,
    "repaired_files": 0,
    "name_clashes": 0,
    "skipped_recordings": 0,
    "completed_earlier": 0,
    "unreadable_bytes": 0,
    "unreadable_ranges": 0,
    "unopened_recordings": 0,
    "changed_recordings": 0,
    "pid_changes": 0,
    "failed_files": 0,
    "end_state": "clean",
    "stop_message": "",
    "file_count": 0,
    "truncated_count": 0
  },
  "files": [],
  "on_disk": [],
  "details": {
    "resyncs": [],
    "false_positives": [],
    "rejected_headers": [],
    "skipped_repeats": [],
    "promotions": [],
    "damaged_names": [],
    "repaired_files": [],
    "missing_ranges": [],
    "name_clashes": [],
    "changed_sources": [],
    "skipped_sources": [],
    "refused_states": [],
    "unreadable_sources": [],
    "unreadable_ranges": [],
    "pid_changes": [],
    "failed_files": [],
    "not_listed": {
      "resyncs": 0,
      "false_positives": 0,
      "rejected_headers": 0,
      "skipped_repeats": 0,
      "promotions": 0,
      "damaged_names": 0,
      "repaired_files": 0,
      "missing_ranges": 0,
      "name_clashes": 0,
      "changed_sources": 0,
      "skipped_sources": 0,
      "refused_states": 0,
      "unreadable_sources": 0,
      "unreadable_ranges": 0,
      "pid_changes": 0,
      "failed_files": 0
    }
  }
})";
  EXPECT_EQ(*text, expected);
}

// Follows a single name, "f", through its events and the final list, and compares the one entry
// that results. The members of the expected FileSummary are name, declared size, final size,
// truncated flag and missing bytes.
TEST(ReportAccumulator, FileEntriesFollowTheirEvents) {
  struct Case {
    std::vector<ExtractionEvent> events;
    // Goes into Finished.files; left empty, the entry is shaped by the events alone.
    std::vector<ExtractedFile> finished_files;
    FileSummary expected;
    const char* why;
  };
  // Missing bytes come from one of two sources. Without holes they are declared minus final size,
  // never below zero: 10 - 3 = 7, but 10 declared and 15 written gives 0. With holes the ranges
  // count: 0 to 3 and 7 to 10 give 6 although the file has its full length of 10. A file known
  // only from the final list takes its size there as the declared size, so 7 gives 7 and 7.
  const Case cases[] = {
      {{event::FileStarted{"f", 10}},
       {},
       {"f", 10, 0, true, 10},
       "started and never completed: all missing, truncated"},
      {{event::FileStarted{"f", 10}, event::FileCompleted{"f", 4, 10, true}},
       {},
       {"f", 10, 4, true, 6},
       "a completion sets sizes and the flag"},
      {{event::FileStarted{"f", 10}, event::FileCompleted{"f", 10, 10, false}, event::FileStarted{"f", 12}},
       {},
       {"f", 12, 10, false, 0},
       "a repeat's start changes only the declared size (missing is left as the completion set it)"},
      {{}, {file_entry("f", 7, false)}, {"f", 7, 7, false, 0}, "known only from the final list"},
      {{event::FileStarted{"f", 10}},
       {file_entry("f", 3, true)},
       {"f", 10, 3, true, 7},
       "the final list updates size, flag and missing bytes, keeping the declared size"},
      {{event::FileStarted{"f", 10}},
       {file_entry("f", 15, false)},
       {"f", 10, 15, false, 0},
       "more than declared is never a negative shortfall"},
      {{event::FileStarted{"f", 10}},
       {file_entry("f", 10, true, 6, false, 2, {{0, 3}, {7, 10}})},
       {"f", 10, 10, true, 6},
       "an assembled file keeps its length; its holes are what is missing"},
      {{},
       {file_entry("f", 10, true, 4, false, 1, {{6, 10}})},
       {"f", 10, 10, true, 4},
       "known only from the final list, holes included"},
  };
  for (const auto& c : cases) {
    event::Finished finished;
    finished.files = c.finished_files;
    const Report report = build(c.events, finished);
    // Must be an ASSERT, as files[0] below needs an entry to exist. It ends the whole test, so
    // later cases do not run after a failure here.
    ASSERT_EQ(report.files.size(), 1u) << c.why;
    EXPECT_EQ(report.files[0], c.expected) << c.why;
  }
}

// "never-finished" has a start event but is not in the final list. It is still shown among the
// files, while file_count and truncated_count cover "kept" alone, so the totals can be smaller
// than the list.
TEST(ReportAccumulator, CountsOnlyTheFinalListInTotals) {
  event::Finished finished;
  finished.files = {file_entry("kept", 5, true)};
  const Report report = build({event::FileStarted{"never-finished", 9}}, finished);
  EXPECT_EQ(report.files.size(), 2u);
  EXPECT_EQ(report.totals.file_count, 1u);
  EXPECT_EQ(report.totals.truncated_count, 1u);
}

// A file repaired before the end has its event; one completed at the very end of the data has only
// the final list's flag.
TEST(ReportAccumulator, RepairedFilesComeFromTheirEventsAndTheFinalList) {
  struct Case {
    std::vector<ExtractionEvent> events;
    std::vector<ExtractedFile> finished_files;
    std::vector<RepairedFileEntry> expected;
    const char* why;
  };
  // An expected entry is name, size and number of copies, where 0 stands for a count that is not
  // known. A flagged file from the final list is added only if no event has named it already: in
  // the fourth case b keeps its event's 3 and only a is added. In the last case both events for a
  // stay, with sizes 5 and 6, and the flag adds no third entry.
  const Case cases[] = {
      {{event::FileRepaired{"a", 5, 2}},
       {file_entry("a", 5, false, 0, true)},
       {{"a", 5, 2}},
       "event and flag: listed once"},
      {{}, {file_entry("a", 5, false, 0, true)}, {{"a", 5, 0}}, "flag without event: no count known"},
      {{event::FileRepaired{"a", 5, 2}},
       {},
       {{"a", 5, 2}},
       "a cancelled run may end before the final list has it"},
      {{event::FileRepaired{"b", 1, 3}},
       {file_entry("b", 1, false, 0, true), file_entry("a", 5, false, 0, true), file_entry("c", 2, false)},
       {{"b", 1, 3}, {"a", 5, 0}},
       "events first, then the final list's order; unflagged files stay out"},
      {{event::FileRepaired{"a", 5, 2}, event::FileRepaired{"a", 6, 4}},
       {file_entry("a", 6, false, 0, true)},
       {{"a", 5, 2}, {"a", 6, 4}},
       "a name broadcast twice keeps both events"},
  };
  for (const auto& c : cases) {
    event::Finished finished;
    finished.files = c.finished_files;
    EXPECT_EQ(build(c.events, finished).details.repaired_files, c.expected) << c.why;
  }
}

// Being truncated is not enough to be listed here: in the full report above, a.bin lacks 40 bytes
// but has no ranges and stays out of missing_ranges. Being repaired does not count either.
TEST(ReportAccumulator, MissingRangesListOnlyFilesWithHoles) {
  event::Finished finished;
  finished.files = {file_entry("whole", 9, false), file_entry("cut", 9, true, 4, false, 1, {{5, 9}}),
                    file_entry("repaired", 9, false, 0, true),
                    // The count is the file's own, not the length of the listed ranges.
                    file_entry("holes", 100, true, 30, false, 12, {{0, 1}, {2, 3}})};
  // Each entry is name, missing bytes, range count and the first ranges. "holes" must keep its
  // count of 12 beside only two listed ranges, which tells a reader that the list is partial.
  const std::vector<MissingRangesEntry> expected = {{"cut", 4, 1, {{5, 9}}},
                                                    {"holes", 30, 12, {{0, 1}, {2, 3}}}};
  EXPECT_EQ(build({}, finished).details.missing_ranges, expected);
}

// More bytes were kept (20) than declared (10). Subtracted as unsigned numbers, 10 - 20 would turn
// into a huge value, so the shortfall has to stop at 0.
TEST(ReportAccumulator, ResyncShortfallNeverWraps) {
  const Report report = build({event::Resynced{"x", 20, 10}}, event::Finished{});
  ASSERT_EQ(report.details.resyncs.size(), 1u);
  EXPECT_EQ(report.details.resyncs[0].missing_bytes, 0u);
}

// A carousel of many small files read for hours: the report keeps a count per name and at most
// kReportListLimit entries per list, and says how many it left out.
TEST(ReportAccumulator, ListsAreCappedAndCounted) {
  // Fed directly and not through build(), so the events need not be gathered in a list first.
  // Finished is given only to the accumulator's build() here.
  ReportAccumulator accumulator;
  // Five names over the limit, so that the list is full and something is left out.
  const size_t names = kReportListLimit + 5;
  for (int copy = 0; copy < 3; ++copy) {
    for (size_t n = 0; n < names; ++n) {
      // Starting at 100000 gives the numbers equal length, so text order and number order agree
      // and f100000 is first either way.
      const std::string name = "f" + std::to_string(100000 + n);
      // Repeats merge by name, so a name already listed must go on counting after the list is
      // full. The resyncs below do not merge: each event is a record of its own.
      accumulator.add(event::SkippedRepeat{name, 1});
      accumulator.add(event::Resynced{name, 1, 2});
    }
  }
  event::Finished finished;
  const Report report = accumulator.build(finished, identity());
  ASSERT_EQ(report.details.skipped_repeats.size(), kReportListLimit);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(report.details.skipped_repeats.front(), (SkippedRepeatEntry{"f100000", 3}));
  // Counts events and not names: 5 names left out, 3 repeats each, makes 15.
  EXPECT_EQ(report.details.not_listed.at("skipped_repeats"), 3u * 5) << "the repeats of the names left out";
  EXPECT_EQ(report.details.resyncs.size(), kReportListLimit);
  // There were 3 * names resync events in all, and the listed ones are taken off.
  EXPECT_EQ(report.details.not_listed.at("resyncs"), 3 * names - kReportListLimit);
}

// Unlike the indented report with its snake_case names, this payload is one line with camelCase
// names. The whole string is compared, so member order counts as well.
TEST(ReportReady, PayloadIsCompactCamelCase) {
  EXPECT_EQ(to_json(DiagnosticReportReady{"session-5", "/o/zelvan-extraction-report.json", "/l"}),
            R"({"sessionId":"session-5","reportPath":"/o/zelvan-extraction-report.json","logDir":"/l"})");
}

}  // namespace
}  // namespace zelvan
