// Where a copy's bytes lie, as the stream's places and content alignment tell it.
#include "extractor/copy_footing.h"

#include <gtest/gtest.h>

namespace zelvan {
namespace {

// The place is an offset within an epoch; below and above say how far a guessed offset may be off
// on either side, and are 0 by default.
DataPiece at(uint32_t epoch, uint64_t offset, uint64_t below = 0, uint64_t above = 0) {
  DataPiece piece;
  piece.at = {epoch, offset};
  piece.below = below;
  piece.above = above;
  return piece;
}

TEST(CopyFooting, ALossOfKnownSizeKeepsTheOffsetProven) {
  CopyFooting f(StreamPosition{0, 1000}, 7);
  EXPECT_TRUE(f.proven());
  EXPECT_EQ(f.root(), 7u);
  f.advance(500);
  // Within one epoch offsets subtract exactly: 1684 less the body's start at 1000 gives 684, which
  // is the 500 bytes written and the 184 lost.
  f.jump(at(0, 1000 + 500 + 184));  // one packet lost, the same epoch
  EXPECT_TRUE(f.proven());
  EXPECT_EQ(f.offset(), 684u);
  EXPECT_EQ(f.written(), 684u) << "the lost bytes count as reached";
  EXPECT_FALSE(f.first_run());
}

TEST(CopyFooting, ALossOfUnknownSizeIsAnEstimateUntilContentPlacesIt) {
  CopyFooting f(StreamPosition{0, 0}, 3);
  f.advance(1000);
  f.jump(at(1, 1500, 100, 200));
  EXPECT_EQ(f.footing(), Footing::unknown);
  EXPECT_EQ(f.offset(), 1500u);
  EXPECT_EQ(f.written(), 1000u) << "nothing proven past the loss";
  // The guess of 1500 is widened by the piece's own bounds: 1500 - 100 = 1400 and 1500 + 200 =
  // 1700.
  const AlignmentWindow w = f.window(1500, 4096);
  EXPECT_EQ(w.lowest, 1400u);
  EXPECT_EQ(w.highest, 1700u);
  EXPECT_EQ(f.link().previous_epoch, 0u);

  f.advance(4096);
  // Content puts the run 20 bytes past the guess, so the 4096 bytes already advanced move with it,
  // and a later piece of epoch 1 keeps the same shift.
  EXPECT_EQ(f.placed_by_content(1500, Alignment{1520, 9}), 1520u);
  EXPECT_EQ(f.footing(), Footing::aligned);
  EXPECT_EQ(f.root(), 9u) << "resting on the copy it agreed with";
  EXPECT_EQ(f.offset(), 1520u + 4096u);
  // Data that comes back to the placed epoch lies where that epoch lies.
  f.jump(at(1, 1500 + 4096 + 184));
  EXPECT_EQ(f.footing(), Footing::aligned);
  EXPECT_EQ(f.offset(), 1520u + 4096u + 184u);
}

TEST(CopyFooting, ARunContentCannotPlaceStaysAnEstimate) {
  CopyFooting f(StreamPosition{0, 0}, 3);
  f.jump(at(1, 800, 0, 400));
  EXPECT_EQ(f.placed_by_content(800, std::nullopt), 800u);
  EXPECT_EQ(f.footing(), Footing::estimated);
  EXPECT_FALSE(f.proven());
}

TEST(CopyFooting, ABodyWhoseStartWasLookedAtAgainHasNoProvenPlace) {
  const CopyFooting f(std::nullopt, 4);
  EXPECT_EQ(f.footing(), Footing::unknown);
  EXPECT_FALSE(f.first_run()) << "never a copy received whole";
  EXPECT_EQ(f.window(0, 100).highest, kMaxUnboundedLoss);
}

}  // namespace
}  // namespace zelvan
