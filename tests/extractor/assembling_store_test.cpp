// The assembling store driven directly, with the places of the bytes given as a stream would
// give them: faults that whole streams make hard to aim at.
#include "extractor/assembling_store.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "record_test_helpers.h"
#include "support/random_bytes.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"

namespace zelvan {
namespace {

using test::as_bytes;

using test::random_bytes;

// One copy of a record: the body's pieces as (body offset, bytes), in order; every gap between
// them is a loss whose size the stream proved.
struct Copy {
  std::vector<std::pair<uint64_t, std::string>> pieces;
};

void feed(AssemblingStore& store, const std::string& name, uint64_t size, const Copy& copy,
          std::vector<ExtractionEvent>& events) {
  static uint64_t stream = 1'000'000;  // where each copy's body begins in the stream
  stream += 10'000'000;
  ASSERT_TRUE(store.start_file(name, size, StreamPosition{0, stream}, events));
  uint64_t next = 0;
  for (const auto& [at, bytes] : copy.pieces) {
    if (at != next) store.jump(DataPiece{{}, StreamPosition{0, stream + at}});
    store.write(as_bytes(bytes));
    next = at + bytes.size();
  }
  store.finalize(next == size ? RecordEnd::complete : RecordEnd::cut_by_loss, events);
  store.clear_record();
}

// A copy that holds one packet out of place (as an undetected loss would leave it) must never
// make a file complete with those bytes, whichever copy comes first.
TEST(AssemblingStore, APacketOutOfPlaceIsDisputedNotConfirmed) {
  const std::string body = random_bytes(20000, 1);
  const std::string wrong = random_bytes(184, 2);
  // Lost a packet at 3000; holds wrong bytes at 10000.
  const Copy faulty{
      {{0, body.substr(0, 3000)}, {3184, body.substr(3184, 10000 - 3184) + wrong + body.substr(10184)}}};
  // Lost a packet at 15000.
  const Copy sound{{{0, body.substr(0, 15000)}, {15184, body.substr(15184)}}};
  for (const bool faulty_first : {true, false}) {
    test::ScratchDir dir;
    std::vector<ExtractionEvent> events;
    {
      AssemblingStore store(dir.path(), test::fs_without_sync());
      feed(store, "f.bin", body.size(), faulty_first ? faulty : sound, events);
      feed(store, "f.bin", body.size(), faulty_first ? sound : faulty, events);
      const auto files = store.finish_files(nullptr);
      ASSERT_EQ(files.size(), 1u);
      EXPECT_TRUE(files[0].truncated) << faulty_first << ": two copies disagree about 184 bytes";
      EXPECT_GE(files[0].missing_bytes, 184u) << faulty_first;
    }
    const std::string kept = test::read_file(dir / "f.bin");
    ASSERT_EQ(kept.size(), body.size());
    EXPECT_TRUE(kept.substr(0, 3000) == body.substr(0, 3000));
  }
}

}  // namespace
}  // namespace zelvan
