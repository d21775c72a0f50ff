/*
 * Sets, clears and restores byte ranges in a PlacementMap and reads them back as stretches, holes
 * and byte counts. Ranges are half-open, and a later call overrides earlier ones where they
 * overlap. The first three tests work on fixed ranges that can be followed by hand; the last
 * compares random maps with a plain array that holds one standing per byte.
 */
#include "extractor/placement_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

namespace zelvan {
namespace {

using Stretch = PlacementMap::Stretch;

TEST(PlacementMap, KeepsStretchesMergedAndCounted) {
  PlacementMap map;
  map.set(10, 20, Standing::single, 1, 7);
  map.set(20, 30, Standing::single, 1, 7);  // the same run: one stretch
  map.set(30, 40, Standing::single, 2, 8);  // another copy's run: a stretch of its own
  map.set(15, 35, Standing::confirmed);     // cuts into both
  map.clear(0, 12);
  const std::vector<Stretch> expected = {
      {0, 12, std::nullopt, 0, 0},      {12, 15, Standing::single, 1, 7}, {15, 35, Standing::confirmed, 0, 0},
      {35, 40, Standing::single, 2, 8}, {40, 50, std::nullopt, 0, 0},
  };
  EXPECT_EQ(map.stretches(0, 50), expected);
  // Confirmed bytes are part of the placed ones: 28 are placed, and 20 of those are confirmed.
  EXPECT_EQ(map.placed_bytes(), 3u + 20u + 5u);
  EXPECT_EQ(map.confirmed_bytes(), 20u);
}

TEST(PlacementMap, StretchesArePutBackAsTheyWere) {
  PlacementMap map;
  map.set(0, 100, Standing::single, 1, 5);
  // Reads past byte 100 on purpose, so that the hole from 100 to 200 is listed as a stretch too.
  // Restoring it is what clears bytes 100 to 150 again after they were confirmed.
  const std::vector<PlacementMap::Stretch> before = map.stretches(0, 200);
  map.set(50, 150, Standing::confirmed);
  for (const PlacementMap::Stretch& s : before) map.restore(s);
  EXPECT_EQ(map.stretches(0, 200), before) << "the confirmed bytes back to single, the rest a hole";
  EXPECT_EQ(map.placed_bytes(), 100u);
  EXPECT_EQ(map.confirmed_bytes(), 0u);
}

TEST(PlacementMap, ListsTheHolesOfTheFile) {
  PlacementMap map;
  map.set(10, 20, Standing::single, 1, 1);
  map.set(30, 40, Standing::tentative);
  map.set(40, 50, Standing::confirmed);
  // Tentative bytes are no hole, and the stretches 30 to 40 and 40 to 50 touch, so the holes are 0
  // to 10, 20 to 30 and the tail from 50 up to the file size given.
  EXPECT_EQ(map.hole_count(100), 3u);
  EXPECT_EQ(map.first_holes(100, 2), (std::vector<MissingRange>{{0, 10}, {20, 30}}));
  EXPECT_EQ(map.first_holes(100, 8), (std::vector<MissingRange>{{0, 10}, {20, 30}, {50, 100}}));
  map.set(0, 100, Standing::confirmed);
  EXPECT_EQ(map.hole_count(100), 0u);
  EXPECT_TRUE(map.first_holes(100, 8).empty());
}

// Over random maps and ranges: the stretches tile the range in order, each byte with the standing
// a byte-by-byte model gives it; the kept-vector form hands out the same, and a visit stopped
// after k stretches has seen exactly the first k.
TEST(PlacementMap, StretchesTileTheRangeAsEachByteStands) {
  std::mt19937 random(19);
  constexpr uint64_t kSize = 64;
  std::vector<Stretch> kept;
  for (int round = 0; round < 300; ++round) {
    PlacementMap map;
    std::vector<std::optional<Standing>> model(kSize);
    for (int op = 0; op < 6; ++op) {
      // b may equal kSize, so ranges can reach the end of the map. Equal values give an empty
      // range, which has to leave the map as it was, as the model does.
      const uint64_t a = random() % kSize, b = random() % (kSize + 1);
      const uint64_t from = std::min(a, b), to = std::max(a, b);
      const int what = static_cast<int>(random() % 4);
      if (what == 3) {
        map.clear(from, to);
      } else {
        map.set(from, to, static_cast<Standing>(what));
      }
      for (uint64_t i = from; i < to; ++i)
        model[i] = what == 3 ? std::nullopt : std::optional(static_cast<Standing>(what));
    }
    const uint64_t a = random() % (kSize + 1), b = random() % (kSize + 1);
    const uint64_t start = std::min(a, b), end = std::max(a, b);
    const std::vector<Stretch> all = map.stretches(start, end);
    uint64_t at = start;
    for (const Stretch& s : all) {
      ASSERT_EQ(s.start, at) << "round " << round;
      ASSERT_LT(s.start, s.end) << "round " << round;
      for (uint64_t i = s.start; i < s.end; ++i)
        ASSERT_EQ(s.standing, model[i]) << "round " << round << " byte " << i;
      at = s.end;
    }
    ASSERT_EQ(at, end) << "round " << round;
    kept.assign(3, Stretch{1, 2, Standing::single, 0, 0});  // emptied first
    map.stretches(start, end, kept);
    ASSERT_EQ(kept, all) << "round " << round;
    // At least one less than the number of stretches, so a visit to a range that is not empty is
    // always stopped.
    const size_t stop = all.empty() ? 0 : random() % all.size();
    std::vector<Stretch> seen;
    const bool whole = map.each_stretch(start, end, [&](const Stretch& s) {
      seen.push_back(s);
      // The answer is given after the stretch is stored: with stop = 1 the first call returns true
      // and the second false, so two stretches are seen.
      return seen.size() <= stop;
    });
    const size_t expected = all.empty() ? 0 : stop + 1;
    ASSERT_EQ(seen, std::vector<Stretch>(all.begin(), all.begin() + static_cast<long>(expected)))
        << "round " << round;
    // A visit stopped at the very last stretch counts as stopped as well: with three stretches and
    // stop = 2 all are seen, yet the result is false. Only an empty range gives true here.
    ASSERT_EQ(whole, all.empty() || stop + 1 > all.size()) << "round " << round;
  }
}

}  // namespace
}  // namespace zelvan
