// The single-copy store driven directly, without a parser, on the in-memory file system: which
// copy the folder keeps, told by the events and the files, copy after copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/output_store.h"
#include "record_test_helpers.h"
#include "support/memory_fs.h"

namespace zelvan {
namespace {

using test::as_bytes;

// One copy of a record: its bytes as received, and whether the stream lost data in it.
struct Copy {
  std::string bytes;
  bool damaged = false;
};

std::string J(const ExtractionEvent& e) { return to_json(e); }

TEST(OutputStoreDirect, KeepsTheBestCopyCopyAfterCopy) {
  const std::string whole = "0123456789";
  const struct {
    const char* why;
    std::string earlier_run;  // a file left at the final name before the run, if any
    std::vector<Copy> copies;
    std::vector<std::string> events;  // of the last copy, from fileStarted on
    std::string kept;
    bool truncated;
  } cases[] = {
      {"a whole copy",
       "",
       {{whole}},
       {J(event::FileStarted{"f.txt", 10}), J(event::FileCompleted{"f.txt", 10, 10, false})},
       whole,
       false},
      {"a short copy, then a whole one",
       "",
       {{"0123"}, {whole}},
       {J(event::FileStarted{"f.txt", 10}), J(event::Promoted{"f.txt", 4, 10, false}),
        J(event::FileCompleted{"f.txt", 10, 10, false})},
       whole,
       false},
      {"a short copy, then a shorter one",
       "",
       {{"0123"}, {"01"}},
       {J(event::FileStarted{"f.txt", 10}), J(event::FileCompleted{"f.txt", 4, 10, true})},
       "0123",
       true},
      {"a whole copy, then a repeat",
       "",
       {{whole}, {whole}},
       {J(event::SkippedRepeat{"f.txt", 10}), J(event::FileStarted{"f.txt", 10}),
        J(event::FileCompleted{"f.txt", 10, 10, false})},
       whole,
       false},
      {"every byte, but the stream lost data",
       "",
       {{whole, true}},
       {J(event::FileStarted{"f.txt", 10}), J(event::FileCompleted{"f.txt", 10, 10, true})},
       whole,
       true},
      {"an earlier run's file, then a whole copy",
       "old",
       {{whole}},
       {J(event::FileStarted{"f.txt", 10}), J(event::Promoted{"f.txt", 3, 10, false}),
        J(event::FileCompleted{"f.txt", 10, 10, false})},
       whole,
       false},
      {"an earlier run's file, then a copy no longer",
       "old!",
       {{"0123"}},
       {J(event::FileStarted{"f.txt", 10}), J(event::FileCompleted{"f.txt", 4, 10, true})},
       "old!",
       true},
  };
  for (const auto& c : cases) {
    test::MemoryFs fs;
    fs.add_folder("/out");
    if (!c.earlier_run.empty()) fs.add_file("/out/f.txt", c.earlier_run);
    OutputStore store("/out", fs);
    std::vector<ExtractionEvent> events;
    for (const Copy& copy : c.copies) {
      events.clear();
      ASSERT_TRUE(store.start_file("f.txt", whole.size(), std::nullopt, events)) << c.why;
      store.write(as_bytes(copy.bytes));
      if (copy.damaged) store.mark_damaged();
      store.finalize(copy.bytes.size() == whole.size() ? RecordEnd::complete : RecordEnd::cut_by_record,
                     events);
      store.clear_record();
    }
    EXPECT_EQ(test::as_json(events), c.events) << c.why;
    EXPECT_EQ(fs.read("/out/f.txt"), c.kept) << c.why;
    EXPECT_EQ(fs.files_below("/out"), std::vector<std::string>{"f.txt"}) << c.why << ": no part file left";
    const std::vector<ExtractedFile> files = store.finish_files(nullptr);
    ASSERT_EQ(files.size(), 1u) << c.why;
    EXPECT_EQ(files[0].truncated, c.truncated) << c.why;
    EXPECT_EQ(fs.open_descriptors(), 0u) << c.why;
  }
}

}  // namespace
}  // namespace zelvan
