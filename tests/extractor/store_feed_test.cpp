// Both stores fed record values as the parser hands them on (StoreFeed), on the in-memory file
// system: what the folder keeps and what the store answers, for the values whose effect on the
// files the parser's own tests cannot see.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "extractor/assembling_store.h"
#include "extractor/output_store.h"
#include "extractor/record_store.h"
#include "record_test_helpers.h"
#include "support/memory_fs.h"

namespace zelvan {
namespace {

using test::as_bytes;

std::unique_ptr<RecordStore> make_store(bool assemble, const test::MemoryFs& fs) {
  if (assemble) return std::make_unique<AssemblingStore>("/out", fs);
  return std::make_unique<OutputStore>("/out", fs);
}

TEST(StoreFeed, TheFolderKeepsWhatTheValuesSay) {
  const std::string persian = "گزارش.pdf";
  const struct {
    const char* why;
    std::vector<RecordValue> values;
    std::string name;  // the file kept
    std::string bytes;
    bool truncated;
  } cases[] = {
      {"an empty record gives an empty file at once",
       {RecordBegin{"empty.txt", 0, StreamPosition{0, 30}}, RecordEnded{RecordEnd::complete}},
       "empty.txt",
       "",
       false},
      {"a record read whole",
       {RecordBegin{persian, 4, StreamPosition{0, 40}}, RecordBody{as_bytes("%P")},
        RecordBody{as_bytes("DF")}, RecordEnded{RecordEnd::complete}},
       persian,
       "%PDF",
       false},
      {"a body cut by the next record",
       {RecordBegin{"cut.bin", 10, StreamPosition{0, 30}}, RecordBody{as_bytes("0123")},
        RecordEnded{RecordEnd::cut_by_record}},
       "cut.bin",
       "0123",
       true},
      {"the data ended inside the body",
       {RecordBegin{"tail.bin", 10, StreamPosition{0, 30}}, RecordBody{as_bytes("01234")},
        RecordEnded{RecordEnd::end_of_data}},
       "tail.bin",
       "01234",
       true},
  };
  for (const bool assemble : {false, true}) {
    for (const auto& c : cases) {
      test::MemoryFs fs;
      fs.add_folder("/out");
      const std::unique_ptr<RecordStore> store = make_store(assemble, fs);
      StoreFeed feed(*store);
      std::vector<ExtractionEvent> events;
      for (const RecordValue& value : c.values) {
        const RecordAnswer answer = feed.take(value, events);
        if (std::holds_alternative<RecordBegin>(value)) {
          EXPECT_TRUE(answer.accepted) << c.why;
          EXPECT_EQ(answer.display_name, c.name) << c.why;
        }
      }
      const std::vector<ExtractedFile> files = finish_store(*store).files;
      const std::string how = std::string(c.why) + (assemble ? ", assembling" : "");
      ASSERT_EQ(files.size(), 1u) << how;
      EXPECT_EQ(files[0].name, c.name) << how;
      EXPECT_EQ(files[0].truncated, c.truncated) << how;
      // An incomplete file assembled keeps its declared size, with holes where bytes are missing.
      if (!assemble || !c.truncated) {
        EXPECT_EQ(files[0].size, c.bytes.size()) << how;
        EXPECT_EQ(fs.read("/out/" + c.name), c.bytes) << how;
      }
    }
  }
}

// The single best copy: damage reported before the record's head was read carries into its
// file; a dropped record takes its damage with it.
TEST(StoreFeed, DamageStaysWithItsRecord) {
  const struct {
    const char* why;
    std::vector<RecordValue> before;  // the values before those of the record
    bool truncated;
  } cases[] = {
      {"damage in the record's head", {RecordDamaged{}}, true},
      {"damage in a record dropped before", {RecordDamaged{}, RecordDropped{}}, false},
  };
  for (const auto& c : cases) {
    test::MemoryFs fs;
    fs.add_folder("/out");
    OutputStore store("/out", fs);
    StoreFeed feed(store);
    std::vector<ExtractionEvent> events;
    for (const RecordValue& value : c.before) feed.take(value, events);
    feed.take(RecordBegin{"a.bin", 3, std::nullopt}, events);
    feed.take(RecordBody{as_bytes("abc")}, events);
    feed.take(RecordEnded{RecordEnd::complete}, events);
    EXPECT_EQ(finish_store(store).files, (std::vector<ExtractedFile>{{"a.bin", 3, c.truncated}})) << c.why;
  }
}

// The store names the record's events: the name it claims, not the one broadcast; and the body
// offset it answers is its own.
TEST(StoreFeed, AnswersWithTheStoresNameAndOffset) {
  for (const bool assemble : {false, true}) {
    test::MemoryFs fs;
    fs.add_folder("/out");
    const std::unique_ptr<RecordStore> store = make_store(assemble, fs);
    StoreFeed feed(*store);
    std::vector<ExtractionEvent> events;
    const RecordAnswer begun = feed.take(RecordBegin{"a\\b.txt", 6, StreamPosition{0, 100}}, events);
    EXPECT_TRUE(begun.accepted);
    EXPECT_EQ(begun.display_name, "a/b.txt") << "levels become folders";
    EXPECT_EQ(feed.take(RecordBody{as_bytes("abc")}, events).body_offset, 3u);
    const DataPiece after_loss{{}, StreamPosition{0, 105}};
    // Placed by its stream position, the loss of two bytes moves the body on; the single best
    // copy counts only the bytes it was handed.
    EXPECT_EQ(feed.take(RecordLoss{&after_loss}, events).body_offset, assemble ? 5u : 3u);
  }
}

}  // namespace
}  // namespace zelvan
