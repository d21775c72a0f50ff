/*
 * Checks the tool's wording and its argument parser by direct calls, with no child process and no
 * files. The summary tests fill an event::Finished by hand, format it, then change a few fields
 * and format it again, so the order of statements within a test matters. The parser test walks a
 * table and looks at which alternative of the returned variant it got. Expected texts are compared
 * to the space, so a change of wording or alignment in the formatters has to be made here too, and
 * in the tests that run the tool and quote the same lines.
 */
#include <gtest/gtest.h>

#include "support/file_entry.h"
#include "zelvan_extract_args.h"
#include "zelvan_extract_text.h"

namespace zelvan::cli {
namespace {

using test::file_entry;

// One number is read both as a count of bytes and as milliseconds, so each row tests two
// formatters at the same boundary.
TEST(ExtractText, FormatsBytesAndDurations) {
  struct Case {
    uint64_t value;
    const char* bytes;
    const char* duration;
    const char* why;
  };
  // Byte units step by 1000, not 1024, and round to the nearest tenth: 59'999 gives 60.0 kB.
  // Durations drop what does not fit: 999'950 ms is 999 whole seconds, 16 min 39 s, and
  // 2'000'000'000 ms is 555 h with 2000 s left over, shown as 33 min.
  const Case cases[] = {
      {0, "0 B", "0 ms", "zero"},
      {999, "999 B", "999 ms", "last value of the smallest unit"},
      {1000, "1.0 kB", "1.0 s", "first value of the next unit"},
      {59'999, "60.0 kB", "59.9 s", "tenths of seconds round down, so this stays under a minute"},
      {999'950, "1.0 MB", "16 min 39 s", "999.95 kB would print as 1000.0 kB: next unit"},
      {3'600'000, "3.6 MB", "1 h 00 min", "an hour"},
      {2'000'000'000, "2.0 GB", "555 h 33 min", "a whole recording"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_bytes(c.value), c.bytes) << c.why;
    EXPECT_EQ(format_duration(c.value), c.duration) << c.why;
  }
}

TEST(ExtractText, ProgressLine) {
  // The values are bytes read, total bytes, speed and percentage. 95.25 is exact in binary, and a
  // tie goes to the even digit, hence 95.2. The percentage is padded to five characters so that
  // the line does not shift between 0.0 and 100.0.
  EXPECT_EQ(format_progress_line({850'000'000, 2'000'000'000, 95.25, 42.5}, "photos/a.jpg"),
            " 42.5%  850.0 MB of 2.0 GB  95.2 MB/s  photos/a.jpg");
  // The percentage is passed in, not worked out from the byte counts, so a total of 0 causes no
  // division here. An empty name also drops the two spaces before it.
  EXPECT_EQ(format_progress_line({10, 0, 0.0, 0.0}, ""), "  0.0%  10 B of 0 B  0.0 MB/s")
      << "no file yet, sizes unknown";
}

TEST(ExtractText, SummarySpeaksPlainlyAndCountersComeWithVerbose) {
  event::Finished f;
  // One file of each kind: a is whole, b is incomplete with 312'000 bytes missing, and c is whole
  // but repaired.
  f.files = {file_entry("a", 1, false), file_entry("b", 2, true, 312'000),
             file_entry("c", 3, false, 0, true)};
  f.total_bytes_read = 1'500'000;
  f.elapsed_ms = 2500;
  f.counters.total_packets = 7978;
  f.counters.matched_pid_packets = 1;
  // A count of 1 checks the singular "1 resync"; the counters left at 0 and the 3 skipped repeats
  // check the plural.
  f.counters.resync_count = 1;
  f.counters.skipped_repeats = 3;
  f.counters.repaired_files = 1;
  // Selects the heading. The verbose text also prints this value as it stands.
  f.end_state = "cancelled";
  const std::string plain =
      "Extraction cancelled.\n"
      "  Files:       3 files, 1 incomplete, 1 repaired\n"
      "  Time:        2.5 s\n"
      "  Data read:   1.5 MB\n"
      "  Incomplete:  b (312.0 kB missing)\n"
      "  These files lost data in reception. They may not open. A longer recording usually completes them.\n"
      "  Report:      /out/zelvan-extraction-report.json\n";
  // Leaves out the third argument, so this also fixes that the counters are off by default.
  EXPECT_EQ(format_summary(f, "/out/zelvan-extraction-report.json"), plain);
  EXPECT_EQ(
      format_summary(f, "/out/zelvan-extraction-report.json", true),
      "Extraction cancelled.\n"
      "  Files:       3 files, 1 incomplete, 1 repaired\n"
      "  Time:        2.5 s\n"
      "  Data read:   1.5 MB\n"
      "  Packets:     7978, 1 of the data stream (end state cancelled)\n"
      "  Recovery:    1 resync, 0 false magics, 0 rejected headers, 0 damaged names,\n"
      "               3 skipped repeats, 0 promotions, 0 continuity breaks, 0 duplicate packets\n"
      "  Incomplete:  b (312.0 kB missing)\n"
      "  These files lost data in reception. They may not open. A longer recording usually completes them.\n"
      "  Report:      /out/zelvan-extraction-report.json\n");
  // Same data with another end state: the heading changes, and the empty path passed next must
  // remove the Report line.
  f.end_state = "mid-header";
  const std::string unfinished = format_summary(f, "");
  EXPECT_TRUE(unfinished.starts_with("Extraction finished; the recording ended in the middle of a file.\n"))
      << unfinished;
  EXPECT_EQ(unfinished.find("Report:"), std::string::npos) << "no report announced, none named";
  for (const char* jargon : {"resync", "magic", "promotion", "continuity", "packet"}) {
    EXPECT_EQ(unfinished.find(jargon), std::string::npos) << jargon << " only with --verbose";
  }
  // Just one file in the list is flagged as repaired, so a 12 in the output can come from nowhere
  // but the counter.
  f.counters.repaired_files = 12;
  EXPECT_NE(format_summary(f, "").find("  Files:       3 files, 1 incomplete, 12 repaired\n"),
            std::string::npos)
      << "the counter of the run, not the flags of the list";
}

TEST(ExtractText, SummaryNamesTenIncompleteFilesThenCountsTheRest) {
  event::Finished f;
  f.end_state = "clean";
  // Thirteen incomplete files against a limit of ten names leaves "and 3 more". The first has a
  // known gap of 1500 bytes; the others have 0, which for an incomplete file means that the amount
  // is unknown.
  for (int k = 1; k <= 13; ++k)
    f.files.push_back(file_entry("f" + std::to_string(k), 5, true, k == 1 ? 1500 : 0));
  // A complete file after the incomplete ones must neither be named nor raise the count of the
  // rest.
  f.files.push_back(file_entry("whole", 5, false));
  const std::string text = format_summary(f, "");
  // Names after the first are indented by 15 columns, the width of "  Incomplete:  ", so that they
  // line up under it.
  EXPECT_NE(text.find("  Incomplete:  f1 (1.5 kB missing)\n               f2\n"), std::string::npos)
      << "a file whose missing part is not known is named alone\n"
      << text;
  EXPECT_NE(text.find("               f10\n               and 3 more\n  These files lost data"),
            std::string::npos)
      << text;
  // f11 is the first name past the limit. Searching for f1 would prove nothing, since it is also
  // the start of f10.
  EXPECT_EQ(text.find("f11"), std::string::npos) << text;
  EXPECT_EQ(text.find("whole"), std::string::npos) << "complete files are not named";
}

// With no files the heading becomes a question to the user. The whole text is compared, so no
// Incomplete, Packets or Report line may slip in; elapsed_ms keeps its default and prints as 0 ms.
TEST(ExtractText, RunWithoutAnyFileSaysWhatThatLikelyMeans) {
  event::Finished f;
  f.end_state = "clean";
  f.total_bytes_read = 4096;
  EXPECT_EQ(format_summary(f, ""),
            "No files were found in these recordings. Are they recordings of the Zelvan channel?\n"
            "  Files:       0 files, 0 incomplete, 0 repaired\n"
            "  Time:        0 ms\n"
            "  Data read:   4.1 kB\n");
  // Being cancelled takes precedence over having found no files when the heading is chosen.
  f.end_state = "cancelled";
  EXPECT_TRUE(format_summary(f, "").starts_with("Extraction cancelled.\n"))
      << "a cancel before the first file says nothing about the recordings";
}

// After a run into a folder that earlier runs filled, the summary tells the folder: what is
// incomplete on disk (not what this run's copies lacked), what earlier recordings completed,
// and the recordings not read again.
TEST(ExtractText, SummaryTellsTheFolderAfterEarlierRuns) {
  event::Finished f;
  f.end_state = "clean";
  // In this run's copy a lacks one byte, yet on disk it is complete. It therefore counts as
  // incomplete in the Files line but must not be named under Incomplete.
  f.files = {file_entry("a", 1, true, 1), file_entry("b", 2, false)};
  f.counters.completed_earlier = 6;
  f.counters.skipped_recordings = 1;
  f.total_bytes_read = 2000;
  // The state on disk decides which names are listed. old is not among this run's files and is
  // still named, with its 4000 missing bytes as 4.0 kB. b has a newer version under way, which is
  // counted separately and not as incomplete.
  f.folder_files = {{"a", 1, 1, OnDisk::complete, 0, 0, {}, true},
                    {"b", 2, 2, OnDisk::complete_newer_under_way, 0, 0, {}, false},
                    {"old", 9, 9, OnDisk::incomplete, 4000, 1, {{5, 9}}, false}};
  const std::string text = format_summary(f, "");
  EXPECT_NE(
      text.find("  Files:       2 files, 1 incomplete, 0 repaired\n"
                "  In folder:   3 files, 1 incomplete, 1 with a newer version under way\n"
                "  Earlier:     6 completed from earlier recordings\n"
                "  Skipped:     1 recording an earlier run read to the end (--reread reads them again)\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("  Incomplete:  old (4.0 kB missing)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Incomplete:  a"), std::string::npos) << "complete on disk from an earlier run\n"
                                                            << text;

  // No files and some skipped recordings: this must not get the heading that asks whether these
  // are the right recordings, because nothing was read this time.
  event::Finished nothing_new;
  nothing_new.end_state = "clean";
  nothing_new.counters.skipped_recordings = 2;
  EXPECT_TRUE(
      format_summary(nothing_new, "")
          .starts_with(
              "Nothing new to read: an earlier run into this folder read every one of these recordings.\n"));
}

// What the user must not miss gets a line of its own before the report's path.
TEST(ExtractText, SummaryWarnsOfRenamedFilesAndChangedRecordings) {
  event::Finished f;
  f.end_state = "clean";
  f.counters.name_clashes = 2;
  f.counters.unreadable_bytes = 1'500'000;
  f.counters.unreadable_ranges = 2;
  RecordingNotes notes;
  notes.unreadable_sources = {{"/media/rec_3.ts", 2, "Input/output error (os error 5)"}};
  // The sizes decide the verb. The first source had 49 MB when opened and 10 MB were read, so it
  // "changed"; the second went from 65 MB to 204 MB, so it "grew". Both get the advice to run
  // again.
  notes.changed_sources = {{"/media/rec_1.ts", 0, 49'000'000, 10'000'000, 10'000'000},
                           {"/media/rec_2.ts", 1, 65'000'000, 204'000'000, 204'000'000}};
  // The first two numbers are the old and the new PID; the third does not show in the expected
  // line.
  notes.pid_changes = {{6530, 258, 1000}};
  const std::string text = format_summary(f, "/out/r.json", false, notes);
  // Searched as one block, which fixes the order of the notices and their place right before the
  // Report line as well as their wording.
  EXPECT_NE(
      text.find(
          "  Renamed:     2 files whose name clashed with a file or folder (see the report)\n"
          "  Unreadable:  /media/rec_3.ts could not be opened (Input/output error (os error 5)); the others "
          "were read\n"
          "  Unreadable:  the recordings have unreadable areas: 1.5 MB could not be read in 2 places and "
          "were skipped (see the report); the stick may be failing\n"
          "  Warning:     /media/rec_1.ts changed while it was read (49.0 MB when opened, 10.0 MB read)\n"
          "               If it is still being copied, run again once copying is over.\n"
          "  Warning:     /media/rec_2.ts grew while it was read (65.0 MB when opened, 204.0 MB read)\n"
          "               If it is still being copied, run again once copying is over.\n"
          "  Data moved:  the broadcast moved its data from PID 6530 to PID 258; the run followed it\n"
          "  Report:      /out/r.json\n"),
      std::string::npos)
      << text;
  // The notes are left out here as well, and the Renamed line must go once its counter is back at
  // 0.
  f.counters.name_clashes = 0;
  EXPECT_EQ(format_summary(f, "").find("Renamed"), std::string::npos) << "nothing to say, no line";
}

TEST(ExtractArguments, ParsesTheCommandLine) {
  // For a row with a problem the fields from events to recordings are not looked at; they are just
  // filled in.
  struct Case {
    std::vector<std::string> args;
    const char* problem;  // nullptr: parses to the options below
    bool events;
    bool single_copy;
    bool verbose;
    const char* output;
    size_t recordings;
    const char* why;
  };
  // After "--" each argument is a recording: {"-o", "out", "--", "--single-copy"} gives one
  // recording and leaves single_copy false. Options are otherwise accepted before, between and
  // after recordings, and the folder may be a separate argument, attached as in -oout, or follow
  // --output=.
  const Case cases[] = {
      {{"-o", "out", "a.ts"}, nullptr, false, false, false, "out", 1, "the plain form"},
      {{"a.ts", "--events", "--output=out", "b.ts"},
       nullptr,
       true,
       false,
       false,
       "out",
       2,
       "options anywhere, = form"},
      {{"--single-copy", "-o", "out", "a.ts"}, nullptr, false, true, false, "out", 1, "the single-copy rule"},
      {{"--verbose", "-o", "out", "a.ts"},
       nullptr,
       false,
       false,
       true,
       "out",
       1,
       "the counters in the summary"},
      {{"--reread", "-o", "out", "a.ts"}, nullptr, false, false, false, "out", 1, "read everything again"},
      {{"-o", "out", "--", "--single-copy"},
       nullptr,
       false,
       false,
       false,
       "out",
       1,
       "after --, a recording of that name"},
      {{"-oout", "--", "-x.ts"},
       nullptr,
       false,
       false,
       false,
       "out",
       1,
       "-- lets a recording begin with a dash"},
      {{"-o", "out", "-"}, nullptr, false, false, false, "out", 1, "a lone dash is a name"},
      {{},
       "usage: zelvan-extract [--events] [--single-copy] [--reread] [--verbose] -o OUTPUT_DIR RECORDING...",
       false,
       false,
       false,
       "",
       0,
       "nothing given"},
      {{"-o", "out"}, "no recordings given", false, false, false, "", 0, "no recordings"},
      {{"a.ts"}, "missing the output folder (-o OUTPUT_DIR)", false, false, false, "", 0, "no output folder"},
      {{"a.ts", "-o"}, "option '-o' needs a folder", false, false, false, "", 0, "option without its value"},
      {{"-o", "x", "-o", "y", "a.ts"},
       "the output folder is given more than once",
       false,
       false,
       false,
       "",
       0,
       "ambiguous"},
      {{"--output=", "a.ts"}, "the output folder is empty", false, false, false, "", 0, "empty value"},
      {{"-o", "x", "--event", "a.ts"},
       "unknown option '--event'",
       false,
       false,
       false,
       "",
       0,
       "a typo is not ignored"},
      {{"-o", "x", "--single", "a.ts"},
       "unknown option '--single'",
       false,
       false,
       false,
       "",
       0,
       "nor a shortened option"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = parse_extract_arguments(c.args);
    if (c.problem) {
      // get_if returns null when the variant holds another alternative. The assertion then ends
      // the whole test, so the rows after a failing one are not tried.
      const auto* error = std::get_if<UsageError>(&parsed);
      ASSERT_NE(error, nullptr) << c.why;
      EXPECT_EQ(error->problem, c.problem) << c.why;
      continue;
    }
    const auto* options = std::get_if<ExtractOptions>(&parsed);
    ASSERT_NE(options, nullptr) << c.why;
    EXPECT_EQ(options->events, c.events) << c.why;
    EXPECT_EQ(options->single_copy, c.single_copy) << c.why;
    EXPECT_EQ(options->verbose, c.verbose) << c.why;
    // The expected value of reread comes from the row's why text, as Case has no field for it.
    // That text must stay exactly as it is, and no other row may use it.
    EXPECT_EQ(options->reread, std::string_view(c.why) == "read everything again") << c.why;
    EXPECT_EQ(options->output_dir, c.output) << c.why;
    // Compares the number of recordings, not their names.
    EXPECT_EQ(options->recordings.size(), c.recordings) << c.why;
  }
  // Help is returned even though no recording is given, which would otherwise be an error; the
  // version needs no other argument either.
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_extract_arguments({"-o", "x", "--help"})));
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(parse_extract_arguments({"--version"})));
}

}  // namespace
}  // namespace zelvan::cli
