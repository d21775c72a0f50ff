/*
 * Pins down the JSON text that to_json writes for extraction events, byte for byte, and the tags
 * that name them. A table pairs built events with the exact text expected, so member names, their
 * order, escaping and number format are all fixed by comparing whole strings. Further tests check
 * event_tag on its own and how failed_event splits an Error into message, code, subject and system
 * error. The tests share no state, but the values in the table are given by position and must
 * follow the member order of the event structs.
 */
#include "extractor/extraction_event.h"

#include <gtest/gtest.h>

#include "support/file_entry.h"

namespace zelvan {
namespace {

using test::file_entry;

// One row of the table. Rows are filled by position, so the order of the three members matters.
// The texts are string literals, which live as long as the program, so bare pointers to them stay
// valid.
struct JsonCase {
  const char* why;
  ExtractionEvent event;
  const char* json;
};

// The table is written by hand: a new event type or member needs its own row, as nothing in the
// loop would find it. The raw strings use the delimiter j because some texts hold a closing
// bracket followed by a quote, as in the reason ending in (0), which would end a plain raw string
// too early.
TEST(ExtractionEventJson, EachVariantWritesItsMembersInOrderWithoutBlanks) {
  // The numbers are chosen so that a wrong conversion shows. 18446744073709551615 is the largest
  // u64 and would be rounded up to 18446744073709551616 on its way through a double. In the row
  // with two files the totals are 1 and 2 and the counters run from 3 to 23, so two swapped
  // counters change the text. 100.0 / 3.0 needs 17 digits, 33.333333333333336, to read back as the
  // same double.
  const JsonCase cases[] =
      {
          {"tag first, then fields", event::Started{1000, 2, 6530},
           R"j({"type":"started","total_bytes":1000,"source_count":2,"pid":6530})j"},
          {"path text may hold quotes and backslashes", event::SourceOpened{"/media/a \"b\"\\c.ts", 0, 3, 42},
           R"j({"type":"sourceOpened","path":"/media/a \"b\"\\c.ts","index":0,"total":3,"size":42})j"},
          {"UTF-8 written as is", event::FileStarted{"فیلم.mp4", 5},
           R"j({"type":"fileStarted","name":"فیلم.mp4","expected_size":5})j"},
          {"bool", event::FileCompleted{"a/b.txt", 4, 5, true},
           R"j({"type":"fileCompleted","name":"a/b.txt","size":4,"expected_size":5,"truncated":true})j"},
          {"u64 as plain number",
           event::HeaderRejected{0, 18446744073709551615ull, "name_len out of range (0)"},
           R"j({"type":"headerRejected","name_len":0,"payload_size":18446744073709551615,"reason":"name_len out of range (0)"})j"},
          {"", event::SkippedRepeat{"x", 7}, R"j({"type":"skippedRepeat","name":"x","kept_size":7})j"},
          {"", event::Promoted{"x", 1, 2, false},
           R"j({"type":"promoted","name":"x","previous_size":1,"new_size":2,"new_truncated":false})j"},
          {"", event::Resynced{"x", 1, 2},
           R"j({"type":"resynced","dropped_name":"x","kept_bytes":1,"declared_bytes":2})j"},
          {"", event::FalsePositiveMagic{"x", 9},
           R"j({"type":"falsePositiveMagic","in_file":"x","body_offset":9})j"},
          {"control characters escaped", event::DamagedName{12, "a\tb\x01"},
           R"j({"type":"damagedName","declared_len":12,"salvaged":"a\tb\u0001"})j"},
          {"zero speed is 0.0, a fraction stays shortest", event::Progress{10, 20, 0.0, 12.5},
           R"j({"type":"progress","bytes_read":10,"total_bytes":20,"mbps":0.0,"percent":12.5})j"},
          {"whole double keeps .0, shortest round trip", event::Progress{1, 3, 100.0, 100.0 / 3.0},
           R"j({"type":"progress","bytes_read":1,"total_bytes":3,"mbps":100.0,"percent":33.333333333333336})j"},
          {"empty file list", event::Finished{{}, 0, 0, {}, "cancelled"},
           R"j({"type":"finished","files":[],"total_bytes_read":0,"elapsed_ms":0,"total_packets":0,"matched_pid_packets":0,"magics_found":0,"rejected_headers":0,"resync_count":0,"false_positive_magics":0,"skipped_repeats":0,"promotions":0,"cc_discontinuities":0,"duplicate_packets_skipped":0,"damaged_names":0,"repaired_files":0,"name_clashes":0,"skipped_recordings":0,"completed_earlier":0,"unreadable_bytes":0,"unreadable_ranges":0,"unopened_recordings":0,"changed_recordings":0,"pid_changes":0,"failed_files":0,"end_state":"cancelled","stop_message":"","folder_files":[]})j"},
          {"files in order; a complete file lists no ranges",
           event::Finished{{file_entry("a", 1, false), file_entry("b", 2, false, 0, true)},
                           1,
                           2,
                           {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
                           "clean"},
           R"j({"type":"finished","files":[{"name":"a","size":1,"truncated":false,"missing_bytes":0,"repaired":false,"missing_range_count":0,"first_missing_ranges":[]},{"name":"b","size":2,"truncated":false,"missing_bytes":0,"repaired":true,"missing_range_count":0,"first_missing_ranges":[]}],"total_bytes_read":1,"elapsed_ms":2,"total_packets":3,"matched_pid_packets":4,"magics_found":5,"rejected_headers":6,"resync_count":7,"false_positive_magics":8,"skipped_repeats":9,"promotions":10,"cc_discontinuities":11,"duplicate_packets_skipped":12,"damaged_names":13,"repaired_files":14,"name_clashes":15,"skipped_recordings":16,"completed_earlier":17,"unreadable_bytes":18,"unreadable_ranges":19,"unopened_recordings":20,"changed_recordings":21,"pid_changes":22,"failed_files":23,"end_state":"clean","stop_message":"","folder_files":[]})j"},
          {"holes as [start, end) pairs in file order, u64 offsets as plain numbers",
           event::Finished{
               {file_entry("big.iso", 18446744073709551615ull, true, 300, false, 3,
                           {{0, 100}, {4096, 4196}, {18446744073709551515ull, 18446744073709551615ull}})},
               0,
               0,
               {},
               "mid-header"},
           R"j({"type":"finished","files":[{"name":"big.iso","size":18446744073709551615,"truncated":true,"missing_bytes":300,"repaired":false,"missing_range_count":3,"first_missing_ranges":[[0,100],[4096,4196],[18446744073709551515,18446744073709551615]]}],"total_bytes_read":0,"elapsed_ms":0,"total_packets":0,"matched_pid_packets":0,"magics_found":0,"rejected_headers":0,"resync_count":0,"false_positive_magics":0,"skipped_repeats":0,"promotions":0,"cc_discontinuities":0,"duplicate_packets_skipped":0,"damaged_names":0,"repaired_files":0,"name_clashes":0,"skipped_recordings":0,"completed_earlier":0,"unreadable_bytes":0,"unreadable_ranges":0,"unopened_recordings":0,"changed_recordings":0,"pid_changes":0,"failed_files":0,"end_state":"mid-header","stop_message":"","folder_files":[]})j"},
          {"a run the output folder stopped: its failure as a failed event carries it",
           [] {
             // The first six values go in by position and stop_failure is set by name afterwards.
             // In the text it appears between stop_message and folder_files, with the members of a
             // failed event but without a type tag. The other finished rows have no such key at
             // all, not even a null.
             event::Finished e{{}, 0, 0, {}, "output-failed", "Could not x"};
             e.stop_failure = event::Failed{"Could not x", "output_write", "a", "ENOSPC", "No space"};
             // Turned into the variant here, so the lambda called in place gives the type of the
             // row's event member.
             return ExtractionEvent(e);
           }(),
           R"j({"type":"finished","files":[],"total_bytes_read":0,"elapsed_ms":0,"total_packets":0,"matched_pid_packets":0,"magics_found":0,"rejected_headers":0,"resync_count":0,"false_positive_magics":0,"skipped_repeats":0,"promotions":0,"cc_discontinuities":0,"duplicate_packets_skipped":0,"damaged_names":0,"repaired_files":0,"name_clashes":0,"skipped_recordings":0,"completed_earlier":0,"unreadable_bytes":0,"unreadable_ranges":0,"unopened_recordings":0,"changed_recordings":0,"pid_changes":0,"failed_files":0,"end_state":"output-failed","stop_message":"Could not x","stop_failure":{"message":"Could not x","code":"output_write","subject":"a","system_error":"ENOSPC","detail":"No space"},"folder_files":[]})j"},
          {"the text for the log, then what the window words it by",
           event::Failed{"Could not x — check free disk space and permissions", "output_write", "a/b.pdf",
                         "ENOSPC", "No space left on device (os error 28)"},
           R"j({"type":"failed","message":"Could not x — check free disk space and permissions","code":"output_write","subject":"a/b.pdf","system_error":"ENOSPC","detail":"No space left on device (os error 28)"})j"},
          {"u32 copies", event::FileRepaired{"وثائق/a.pdf", 2048, 4294967295u},
           R"j({"type":"fileRepaired","name":"وثائق/a.pdf","size":2048,"copies":4294967295})j"},
          {"", event::NameClash{"docs", "docs~1a2b3c4d"},
           R"j({"type":"nameClash","name":"docs","placed_as":"docs~1a2b3c4d"})j"},
          {"u64 sizes", event::SourceChanged{"/media/rec_1.ts", 1, 49000000000ull, 10000000, 49000000001ull},
           R"j({"type":"sourceChanged","path":"/media/rec_1.ts","index":1,"size":49000000000,"bytes_read":10000000,"size_at_end":49000000001})j"},
          {"", event::SourceUnreadable{"/media/rec_2.ts", 2, "Input/output error (os error 5)"},
           R"j({"type":"sourceUnreadable","path":"/media/rec_2.ts","index":2,"message":"Input/output error (os error 5)"})j"},
          {"u64 offsets",
           event::UnreadableRange{"/media/rec_1.ts", 0, 4096, 5000000000ull,
                                  "Input/output error (os error 5)"},
           R"j({"type":"unreadableRange","path":"/media/rec_1.ts","index":0,"start":4096,"end":5000000000,"message":"Input/output error (os error 5)"})j"},
          {"",
           event::FileFailed{"a:b.txt",
                             "Could not create output file for \"a:b.txt\": Invalid argument (os error 22)"},
           R"j({"type":"fileFailed","name":"a:b.txt","message":"Could not create output file for \"a:b.txt\": Invalid argument (os error 22)"})j"},
          {"", event::SourceSkipped{"/media/rec_2.ts", 188},
           R"j({"type":"sourceSkipped","path":"/media/rec_2.ts","size":188})j"},
          {"", event::StateRefused{"a/b.zelvan-state", "damaged"},
           R"j({"type":"stateRefused","name":"a/b.zelvan-state","reason":"damaged"})j"},
          {"u16 PIDs", event::PidChanged{6530, 258, 123456789},
           R"j({"type":"pidChanged","from":6530,"to":258,"at_byte":123456789})j"},
      };
  for (const auto& c : cases) {
    // A mismatch does not end the loop, so one run shows all rows that differ. Rows with an empty
    // reason can still be told apart, as the compared texts are printed and begin with the type
    // tag.
    EXPECT_EQ(to_json(c.event), c.json) << c.why;
  }
}

// Default-built events are enough, because the tag comes from the alternative that the variant
// holds and not from its values. A tag list that slipped by one entry against the variant would
// give a neighbour's name from that place on.
TEST(ExtractionEventJson, TagsFollowTheVariantOrder) {
  EXPECT_EQ(event_tag(event::Started{}), "started");
  EXPECT_EQ(event_tag(event::FalsePositiveMagic{}), "falsePositiveMagic");
  EXPECT_EQ(event_tag(event::Failed{}), "failed");
}

// The system error travels by name and words; a failure without one leaves both empty.
TEST(FailedEvent, CarriesTheErrorsCodeSubjectAndSystemError) {
  // Error number 5 becomes two separate fields: the symbolic name EIO, and the words with the
  // number in brackets. The message stays free of both.
  EXPECT_EQ(failed_event(Error{"Could not read the recording", 5, "recording_read", "/m/rec_1.ts"}),
            (event::Failed{"Could not read the recording", "recording_read", "/m/rec_1.ts", "EIO",
                           "Input/output error (os error 5)"}));
  // An error number of 0 stands for no system error and must not be looked up: the C library has a
  // text even for 0, which would turn up in detail as if something had been reported. The subject
  // is not given either and comes out empty.
  EXPECT_EQ(failed_event(Error{"No source files provided", 0, "no_sources"}),
            (event::Failed{"No source files provided", "no_sources", "", "", ""}));
  // These tags do not depend on failed_event. They have to match the type value that the table
  // expects from to_json for the same events, for example pidChanged for event::PidChanged.
  EXPECT_EQ(event_tag(event::FileRepaired{}), "fileRepaired");
  EXPECT_EQ(event_tag(event::NameClash{}), "nameClash");
  EXPECT_EQ(event_tag(event::SourceChanged{}), "sourceChanged");
  EXPECT_EQ(event_tag(event::SourceSkipped{}), "sourceSkipped");
  EXPECT_EQ(event_tag(event::StateRefused{}), "stateRefused");
  EXPECT_EQ(event_tag(event::PidChanged{}), "pidChanged");
}

}  // namespace
}  // namespace zelvan
