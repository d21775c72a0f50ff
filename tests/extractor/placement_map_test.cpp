#include "extractor/placement_map.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(map.placed_bytes(), 3u + 20u + 5u);
  EXPECT_EQ(map.confirmed_bytes(), 20u);
}

TEST(PlacementMap, StretchesArePutBackAsTheyWere) {
  PlacementMap map;
  map.set(0, 100, Standing::single, 1, 5);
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
  EXPECT_EQ(map.hole_count(100), 3u);
  EXPECT_EQ(map.first_holes(100, 2), (std::vector<MissingRange>{{0, 10}, {20, 30}}));
  EXPECT_EQ(map.first_holes(100, 8), (std::vector<MissingRange>{{0, 10}, {20, 30}, {50, 100}}));
  map.set(0, 100, Standing::confirmed);
  EXPECT_EQ(map.hole_count(100), 0u);
  EXPECT_TRUE(map.first_holes(100, 8).empty());
}

}  // namespace
}  // namespace zelvan
