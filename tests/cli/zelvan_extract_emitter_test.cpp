#include "zelvan_extract_emitter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/file_entry.h"

namespace zelvan::cli {
namespace {

using test::file_entry;

// What the emitter prints, collected in memory.
struct MemoryOut {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* file = ::open_memstream(&data, &size);
  ~MemoryOut() {
    if (file) std::fclose(file);
    std::free(data);
  }
  std::string text() {
    std::fflush(file);
    return std::string(data, size);
  }
};

event::Finished finished_with_every_member() {
  event::Finished f;
  f.files = {file_entry("whole.txt", 5, false),
             file_entry("rebuilt.mp4", 4096, false, 0, true),
             file_entry("holes.iso", 1'000'000, true, 2048, false, 9, {{0, 1024}, {999'000, 1'000'000}})};
  f.total_bytes_read = 1;
  f.elapsed_ms = 2;
  f.counters.total_packets = 3;
  f.counters.matched_pid_packets = 4;
  f.counters.magics_found = 5;
  f.counters.rejected_headers = 6;
  f.counters.resync_count = 7;
  f.counters.false_positive_magics = 8;
  f.counters.skipped_repeats = 9;
  f.counters.promotions = 10;
  f.counters.cc_discontinuities = 11;
  f.counters.duplicate_packets_skipped = 12;
  f.counters.damaged_names = 13;
  f.counters.repaired_files = 14;
  f.end_state = "clean";
  return f;
}

// The summary is written from the final event as the emitter reads it back from its JSON line:
// a member lost there would be a wrong summary.
TEST(ExtractEmitter, ReadsTheFinalEventBackWhole) {
  MemoryOut events;
  ASSERT_NE(events.file, nullptr);
  ExtractEmitter emitter(true, events.file, nullptr, nullptr);
  const std::string repaired = to_json(event::FileRepaired{"rebuilt.mp4", 4096, 3});
  const event::Finished finished = finished_with_every_member();
  emitter.emit("extraction-event", repaired);
  emitter.emit("diagnostic-report-ready", R"({"sessionId":"s","reportPath":"/o/r.json","logDir":"/l"})");
  emitter.emit("extraction-event", to_json(finished));

  const FinalOutcome outcome = emitter.wait_for_final_event();
  ASSERT_TRUE(outcome.finished) << outcome.failure;
  EXPECT_EQ(*outcome.finished, finished);
  EXPECT_EQ(outcome.report_path, "/o/r.json");
  EXPECT_EQ(events.text(), repaired + "\n" + to_json(finished) + "\n") << "every event as its line, in order";
}

}  // namespace
}  // namespace zelvan::cli
