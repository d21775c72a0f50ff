#include "zelvan_extract_emitter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
  f.files = {file_entry("whole.txt", 5, false), file_entry("rebuilt.mp4", 4096, false, 0, true),
             file_entry("holes.iso", 1'000'000, true, 2048, false, 9, {{0, 1024}, {999'000, 1'000'000}})};
  f.total_bytes_read = 1;
  f.elapsed_ms = 2;
  uint64_t count = 3;  // a value of its own for each counter
  for (const RunCounterField& field : kRunCounterFields) f.counters.*field.member = count++;
  f.end_state = "clean";
  return f;
}

void hear(ExtractEmitter& emitter, const ExtractionEvent& event) {
  emitter.on_extraction_event(event, to_json(event));
}

// The summary is built from the final event as the session handed it over, and the report path
// from its announcement; every log line is printed as it came, in order.
TEST(ExtractEmitter, KeepsTheFinalEventAndPrintsEachLine) {
  struct Case {
    const char* why;
    ExtractionEvent final_event;
    const char* failure;
  };
  const Case cases[] = {
      {"a finished run", finished_with_every_member(), ""},
      {"a failed run", event::Failed{"No space left on device (os error 28)"},
       "No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    MemoryOut events;
    ASSERT_NE(events.file, nullptr);
    ExtractEmitter emitter(true, events.file, nullptr, nullptr);
    const ExtractionEvent repaired = event::FileRepaired{"rebuilt.mp4", 4096, 3};
    hear(emitter, repaired);
    emitter.on_report_ready({"s", "/o/r.json", "/l"});
    hear(emitter, c.final_event);

    const FinalOutcome outcome = emitter.wait_for_final_event();
    const auto* finished = std::get_if<event::Finished>(&c.final_event);
    ASSERT_EQ(outcome.finished.has_value(), finished != nullptr) << c.why;
    if (finished) {
      // Kept for the summary: everything but the complete files, which are only counted.
      event::Finished expected = *finished;
      std::erase_if(expected.files, [](const ExtractedFile& f) { return !f.truncated; });
      EXPECT_EQ(*outcome.finished, expected) << c.why;
      EXPECT_EQ(outcome.notes.file_count, finished->files.size()) << c.why;
      EXPECT_EQ(outcome.notes.incomplete_count, expected.files.size()) << c.why;
    }
    EXPECT_EQ(outcome.failure, c.failure) << c.why;
    EXPECT_EQ(outcome.report_path, "/o/r.json") << c.why;
    EXPECT_EQ(outcome.events_write_error, 0) << c.why;
    EXPECT_EQ(events.text(), to_json(repaired) + "\n" + to_json(c.final_event) + "\n") << c.why;
  }
}

// On a terminal the progress line names the file being written and is wiped before the summary;
// with --events nothing but the lines is written.
TEST(ExtractEmitter, DrawsTheProgressLineOnlyWithoutEvents) {
  struct Case {
    const char* why;
    bool print_events;
    const char* progress;
  };
  const Case cases[] = {
      {"a terminal without --events", false, "\r 50.0%  500 B of 1.0 kB  2.0 MB/s  photo.jpg\033[K\r\033[K"},
      {"--events", true, ""},
  };
  for (const auto& c : cases) {
    MemoryOut events, progress;
    ASSERT_NE(events.file, nullptr);
    ASSERT_NE(progress.file, nullptr);
    ExtractEmitter emitter(c.print_events, events.file, progress.file, nullptr);
    const std::vector<ExtractionEvent> run = {event::FileStarted{"photo.jpg", 1000},
                                              event::Progress{500, 1000, 2.0, 50.0},
                                              finished_with_every_member()};
    std::string lines;
    for (const auto& e : run) {
      hear(emitter, e);
      lines += to_json(e) + "\n";
    }
    ASSERT_TRUE(emitter.wait_for_final_event().finished) << c.why;
    EXPECT_EQ(progress.text(), c.progress) << c.why;
    EXPECT_EQ(events.text(), c.print_events ? lines : "") << c.why;
  }
}

}  // namespace
}  // namespace zelvan::cli
