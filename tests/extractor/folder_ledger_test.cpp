/*
 * Tests the ledger of an output folder from three sides: its encoded form, the prints that
 * identify recordings, and the merging of file lists. A hand-built ledger is encoded, decoded, cut
 * and altered to see what the decoder accepts. Prints are taken of files written to a scratch
 * directory and compared. Merging is checked once on fixed lists and then against a simple map
 * model on random ones, with fixed seeds so that a failure repeats.
 */
#include "extractor/folder_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <map>

#include <random>

#include "support/file_bytes.h"
#include "support/random_bytes.h"
#include "support/scratch_dir.h"

namespace zelvan {
namespace {

// The entries are in name order, which the decoder test demands of decoded ledgers. The incomplete
// file's numbers agree with its ranges, whose ends are exclusive: 10 + 490 + 500 = 1000 bytes
// missing in 3 ranges.
FolderLedger sample_ledger() {
  FolderLedger ledger;
  RecordingPrint print;
  // Larger than 32 bits can hold, so a size narrowed on the way would break the round trip.
  print.size = 5'000'000'000ull;
  print.sample.fill(3);
  ledger.recordings = {print};
  ledger.files = {{"a.txt", 4, 4, OnDisk::complete, 0, 0, {}, false},
                  {"b/big.iso",
                   9'000'000,
                   9'000'000,
                   OnDisk::incomplete,
                   1000,
                   3,
                   {{0, 10}, {500, 990}, {8'999'500, 9'000'000}},
                   false},
                  {"c.pdf", 70, 70, OnDisk::complete_newer_under_way, 0, 0, {}, false}};
  return ledger;
}

TEST(FolderLedger, EncodesAndDecodesAndRefusesWhatDoesNotHoldTogether) {
  const std::string payload = encode_folder_ledger(sample_ledger());
  EXPECT_EQ(decode_folder_ledger(payload), sample_ledger());
  // Every proper prefix must be refused, the empty one included.
  for (size_t cut = 0; cut < payload.size(); ++cut)
    EXPECT_FALSE(decode_folder_ledger(payload.substr(0, cut))) << cut;
  std::mt19937 random(11);
  for (int i = 0; i < 2000; ++i) {
    std::string bytes = payload;
    bytes[random() % bytes.size()] = static_cast<char>(random());
    // An altered byte may still give a valid ledger, so refusal is not required. What is accepted
    // must encode back to the same bytes, be strictly sorted by name without repeats, and miss no
    // more bytes than a file declares.
    if (auto decoded = decode_folder_ledger(bytes)) {
      EXPECT_EQ(encode_folder_ledger(*decoded), bytes);
      for (size_t k = 1; k < decoded->files.size(); ++k)
        EXPECT_LT(decoded->files[k - 1].name, decoded->files[k].name);
      for (const FolderFile& f : decoded->files) EXPECT_LE(f.missing_bytes, f.declared_size);
    }
  }
}

// A recording is known by what it holds: the same bytes under another name are the same
// recording, and a change in the head, the tail or the middle makes another one.
TEST(FolderLedger, RecordingsAreKnownByContentNotName) {
  test::ScratchDir dir;
  const std::string bytes = test::random_bytes(3'000'000, 1);
  test::write_file(dir / "rec_1.ts", bytes);
  test::write_file(dir / "copied under another name.ts", bytes);
  auto first = recording_print(dir / "rec_1.ts");
  auto copy = recording_print(dir / "copied under another name.ts");
  ASSERT_TRUE(first && copy);
  EXPECT_EQ(*first, *copy);
  // The middle offset is 176470 * 9 + 5 = 1588235, as the division drops its remainder.
  for (const size_t at : {size_t{0}, size_t{3'000'000 / 17 * 9 + 5}, bytes.size() - 1}) {
    std::string changed = bytes;
    // Flipping one bit guarantees a different byte while the size stays the same.
    changed[at] = static_cast<char>(changed[at] ^ 1);
    test::write_file(dir / "changed.ts", changed);
    auto other = recording_print(dir / "changed.ts");
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *first) << at;
  }
  test::write_file(dir / "longer.ts", bytes + "x");
  EXPECT_NE(*recording_print(dir / "longer.ts"), *first);
  // Small and empty recordings have prints too.
  test::write_file(dir / "tiny.ts", "abc");
  test::write_file(dir / "empty.ts", "");
  EXPECT_TRUE(recording_print(dir / "tiny.ts"));
  EXPECT_TRUE(recording_print(dir / "empty.ts"));
  EXPECT_FALSE(recording_print(dir / "missing.ts"));
}

TEST(FolderLedger, ThisRunsFilesReplaceTheEarlierEntriesOfTheirNames) {
  const std::vector<FolderFile> earlier = {{"a", 1, 1, OnDisk::complete, 0, 0, {}, false},
                                           {"b", 9, 9, OnDisk::incomplete, 4, 1, {{5, 9}}, false},
                                           {"d", 2, 2, OnDisk::complete, 0, 0, {}, false}};
  const std::vector<FolderFile> now = {{"b", 9, 9, OnDisk::complete, 0, 0, {}, true},
                                       {"c", 3, 3, OnDisk::incomplete, 3, 1, {{0, 3}}, false}};
  const std::vector<FolderFile> merged = merge_folder_files(earlier, now);
  // Three and two entries share the name b, which leaves four. The assertion also guards the
  // indexing below.
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[0].name, "a");
  EXPECT_TRUE(merged[0].from_earlier);  // complete before this run
  // The entry is replaced whole: the old missing range goes, and this run's from_earlier flag is
  // kept as given.
  EXPECT_EQ(merged[1], now[0]);
  EXPECT_EQ(merged[2], now[1]);
  EXPECT_EQ(merged[3].name, "d");
}

// The merge in one sorted pass gives what putting both lists into a map by name gives (the later
// entry of a name winning, this run's over the earlier runs'), whatever order and repeats the
// lists come in.
TEST(FolderLedger, MergingIsPuttingBothListsIntoAMapByName) {
  std::mt19937 random(20270101);
  for (int round = 0; round < 300; ++round) {
    const auto some_list = [&] {
      std::vector<FolderFile> list(random() % 12);
      for (FolderFile& f : list) {
        // Only 16 names are possible for up to 11 entries, so repeats within and between the lists
        // are common.
        f.name = std::string(1, static_cast<char>('a' + random() % 8)) + (random() % 2 ? "/x" : "");
        f.size = random() % 100;
        f.state = static_cast<OnDisk>(random() % 3);
        f.from_earlier = random() % 2 == 0;
      }
      if (random() % 2)
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
      return list;
    };
    const std::vector<FolderFile> earlier = some_list(), now = some_list();
    std::map<std::string, FolderFile> model;
    for (FolderFile f : earlier) {
      // The flag an earlier entry came with is ignored; the state alone decides it.
      f.from_earlier = f.state != OnDisk::incomplete;
      model.insert_or_assign(f.name, f);
    }
    for (const FolderFile& f : now) model.insert_or_assign(f.name, f);
    std::vector<FolderFile> expected;
    // The map iterates in name order, so the merged list must be sorted too.
    for (const auto& [name, f] : model) expected.push_back(f);
    EXPECT_EQ(merge_folder_files(earlier, now), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace zelvan
