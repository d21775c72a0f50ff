// The rule by which copies' bytes go into a version, driven directly on a version and its image.
#include "extractor/version_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "record_test_helpers.h"
#include "support/random_bytes.h"
#include "support/scratch_dir.h"

namespace zelvan {
namespace {

using test::as_bytes;

// Runs copies' bytes through a version's placement rule and checks the standing each byte ends up
// with. A test places runs in the one image file, each with a Placer of a copy and the root its
// position rests on, or no root for an estimate. A byte becomes confirmed once placements from two
// different roots agree on it. The map carries over from one call to the next, so the order of
// placements matters within a test.
class VersionImageTest : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  // Must stay below dir: members are initialised in declaration order, and the path is built from
  // dir.
  ImageFile image{
      FsFd(::open((dir / "v.part").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600), real_output_fs())};
  VersionImage version{10000, "v.part", {}};
  std::vector<uint8_t> scratch = std::vector<uint8_t>(10000);
  std::string body = test::random_bytes(10000, 1);

  // A failed call is reported as a test failure and yields an empty Placed, so the test runs on.
  // That keeps it apart from a contradiction, which is a successful call with contradicted set.
  VersionImage::Placed place(uint64_t at, std::string_view bytes, Placer who, CopyTrace* trace = nullptr) {
    auto placed = version.place(image, at, as_bytes(bytes), who, trace, scratch);
    EXPECT_TRUE(placed);
    return placed ? *placed : VersionImage::Placed{};
  }
  // Asks for a one-byte range, so the first stretch is the one covering offset. Offsets should
  // stay below the version's 10000 bytes.
  std::optional<Standing> at(uint64_t offset) const {
    return version.map().stretches(offset, offset + 1).front().standing;
  }
};

TEST_F(VersionImageTest, OnlyBytesTwoCopiesHoldAreConfirmed) {
  place(0, body.substr(0, 6000), {1, 1});
  place(4000, body.substr(4000), {2, 2});
  EXPECT_EQ(version.map().confirmed_bytes(), 2000u) << "4000 to 6000, held by both";
  EXPECT_EQ(at(100), Standing::single) << "agreement elsewhere proves the run's place, not this byte";
  EXPECT_EQ(at(9000), Standing::single);
  EXPECT_FALSE(version.completable(false));
}

TEST_F(VersionImageTest, PlacementsRestingOnOneRootConfirmNothing) {
  place(0, body, {1, 1});
  place(0, body, {2, 1});  // a second copy placed by agreeing with the first one's bytes
  EXPECT_EQ(version.map().confirmed_bytes(), 0u);
  // Root 3 is independent of root 1, so all 10000 bytes now have two roots behind them, which the
  // shared root of copies 1 and 2 could not give.
  place(0, body, {3, 3});
  EXPECT_TRUE(version.completable(false));
}

TEST_F(VersionImageTest, AContradictionAnywhereStopsTheCopyAndEverythingItDidCanBeTakenBack) {
  place(0, body.substr(0, 8000), {1, 1});
  const std::vector<PlacementMap::Stretch> before = version.map().stretches(0, 10000);
  std::string other = body;
  other[7000] ^= 0x55;  // an edit far beyond the copy's first run
  CopyTrace trace;
  EXPECT_EQ(place(0, other.substr(0, 3000), {2, 2}, &trace).contradicted, false);
  // Uses the same trace as the call before. Of the 7000 bytes confirmed, 3000 come from that call
  // and 4000 from this one, so undoing the copy needs the changes of both.
  const VersionImage::Placed placed = place(3000, other.substr(3000), {2, 2}, &trace);
  EXPECT_TRUE(placed.contradicted);
  EXPECT_EQ(placed.at, 7000u);
  EXPECT_EQ(version.map().confirmed_bytes(), 7000u);
  ASSERT_FALSE(trace.held().empty());
  EXPECT_EQ(trace.held().back().end, 7000u) << "what the copy holds, up to the contradiction";
  version.take_back(trace.take_changes());
  EXPECT_EQ(version.map().stretches(0, 10000), before) << "the first copy's bytes alone, as before";
}

TEST_F(VersionImageTest, EstimatesFillHolesButNeverReplaceOrBack) {
  place(0, body.substr(0, 5000), {1, 1});
  // Starts at body offset 10 but is placed at 2000, so its bytes are 1990 out of step with body.
  // It overlaps placed bytes from 2000 to 5000 and fills the hole from 5000 to 10000.
  std::string shifted = body.substr(10, 8000);
  place(2000, shifted, {2, std::nullopt});
  EXPECT_EQ(at(3000), Standing::single) << "placed bytes stay";
  EXPECT_EQ(at(6000), Standing::tentative);
  place(5000, body.substr(5000), {3, 3});
  EXPECT_EQ(at(6000), Standing::single) << "a proven byte replaces an estimate, without a contradiction";
}

TEST_F(VersionImageTest, ItsStateIsCapturedAndRestoredAsPlainValues) {
  place(0, body.substr(0, 6000), {1, 1});
  place(4000, body.substr(4000), {2, 2});
  // Placing does not count copies: after two placements and this single call, copies() is 1.
  version.count_copy();
  version.contest();
  const VersionImage::State state = version.state();
  const VersionImage restored(state);
  EXPECT_EQ(restored.map().stretches(0, 10000), version.map().stretches(0, 10000));
  EXPECT_EQ(restored.map().confirmed_bytes(), 2000u);
  EXPECT_EQ(restored.size(), 10000u);
  EXPECT_EQ(restored.part_name(), "v.part");
  EXPECT_EQ(restored.copies(), 1u);
  EXPECT_TRUE(restored.contested());
  EXPECT_FALSE(restored.complete());
}

TEST_F(VersionImageTest, PlacesAlikeWhateverTheScratchBufferHolds) {
  // The image's bytes are compared a piece of the scratch buffer at a time: random copies (of
  // two versions, proven or estimated, anywhere) placed with a buffer of 7 bytes do exactly what
  // they do with one that holds them whole, in the map, the answer and the image.
  std::string other = body;
  // Changes seven bytes, at 500, 2000 and so on up to 9500, so runs from the two contents agree
  // for long stretches before they contradict.
  for (size_t i = 500; i < other.size(); i += 1500) other[i] ^= 0x01;
  for (uint32_t seed = 0; seed < 60; ++seed) {
    std::mt19937 random(seed);
    const auto pick = [&](uint64_t from, uint64_t to) {
      return std::uniform_int_distribution<uint64_t>(from, to)(random);
    };
    test::ScratchDir seed_dir;
    const auto part = [&](const char* name) {
      return ImageFile{
          FsFd(::open((seed_dir / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600), real_output_fs())};
    };
    const ImageFile whole_image = part("whole.part"), small_image = part("small.part");
    // Both versions start empty for each seed, as do the image files in the new seed_dir, so a
    // failure depends on its own seed alone.
    version = VersionImage{10000, "v.part", {}};
    VersionImage small{10000, "v.part", {}};
    std::vector<uint8_t> tiny(7);
    for (int step = 0; step < 12; ++step) {
      // Size is at least 1 and ends by 10000, so a run never leaves the version and always fits
      // the large scratch buffer.
      const uint64_t at = pick(0, 9999), size = pick(1, 10000 - at);
      const std::string& content = pick(0, 3) == 0 ? other : body;
      const uint32_t copy = static_cast<uint32_t>(pick(1, 4));
      // The root is at most the copy's own number, so copies can share one: copy 3 may rest on
      // root 1, 2 or 3. About a quarter of the runs have no root and are estimates.
      const Placer who{copy, pick(0, 3) == 0 ? std::nullopt : std::optional<uint32_t>(pick(1, copy))};
      const auto bytes = as_bytes(std::string_view(content).substr(at, size));
      auto whole = version.place(whole_image, at, bytes, who, nullptr, scratch);
      auto pieces = small.place(small_image, at, bytes, who, nullptr, tiny);
      ASSERT_TRUE(whole && pieces);
      ASSERT_EQ(whole->contradicted, pieces->contradicted) << "seed " << seed << " step " << step;
      ASSERT_EQ(whole->at, pieces->at) << "seed " << seed << " step " << step;
      ASSERT_EQ(version.map().stretches(0, 10000), small.map().stretches(0, 10000))
          << "seed " << seed << " step " << step;
    }
    // The checks in the loop compare answers and maps; this one compares the bytes written to the
    // two files.
    std::vector<uint8_t> a(10000), b(10000);
    ASSERT_TRUE(whole_image.read_at(0, a) && small_image.read_at(0, b));
    EXPECT_EQ(a, b) << "seed " << seed;
  }
}

}  // namespace
}  // namespace zelvan
