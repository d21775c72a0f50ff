/*
 * Checks the ordering of recorded file names at three levels: natural_compare on bare names,
 * natural_path_less on whole paths, and natural_sorted on a list. A table of pairs fixes the
 * comparison rules, and the later tests show how those rules carry over to paths and sorting. The
 * tests share no state, so they can run in any order.
 */
#include "extractor/natural_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvan {
namespace {

struct OrderCase {
  const char* smaller;
  const char* greater;
  const char* why;
};

TEST(NaturalOrder, OrdersPairsByTheNameRules) {
  const OrderCase cases[] = {
      {"rec_2.ts", "rec_10.ts", "digit runs compare by value, not byte by byte"},
      {"part 9", "part 10", "a shorter run of digits is the smaller number"},
      {"a.ts", "B.ts", "letters compare with capitals folded"},
      {"Apple", "apple", "a capital sorts before its small letter when that is all that differs"},
      {"x1", "x01", "equal values: more leading zeros is the greater"},
      {"x01", "x2", "leading zeros do not count in the value"},
      {"x0", "x00", "a run of only zeros still has more characters"},
      {"rec", "rec_1", "the name that runs out first is the smaller"},
      {"9", "a", "digit against letter compares the bytes"},
      {"_", "Z", "capitals fold before comparing: 'z' (0x7A) is above '_' (0x5F)"},
      {"a", "\xd8\xa7", "non-ASCII bytes compare as they are, above ASCII"},
      {"file99999999999999999999999", "file100000000000000000000000", "runs longer than any integer type"},
      {"a1b2", "a1b10", "comparison continues after equal runs"},
      {"REC_2", "rec_1", "a case difference decides where it occurs, before later digits"},
  };
  for (const auto& c : cases) {
    // Only the sign of the result counts, not its size. Comparing the swapped pair as well catches
    // a comparison that gives "smaller" both ways round.
    EXPECT_LT(natural_compare(c.smaller, c.greater), 0) << c.why;
    EXPECT_GT(natural_compare(c.greater, c.smaller), 0) << c.why;
  }
}

TEST(NaturalOrder, EqualNames) {
  EXPECT_EQ(natural_compare("rec_007.ts", "rec_007.ts"), 0);
  EXPECT_EQ(natural_compare("", ""), 0);
}

TEST(NaturalOrder, ComparesFileNamesOnly) {
  // By whole path "/z" would put the first one last, yet rec_1 is below rec_2.
  EXPECT_TRUE(natural_path_less("/z/rec_1.ts", "/a/rec_2.ts")) << "the folders play no part";
  // "\xff" is not UTF-8: that name compares as the empty text, so it sorts first.
  EXPECT_TRUE(
      natural_path_less("/d/\xff"
                        "z.ts",
                        "/d/a.ts"));
}

TEST(NaturalOrder, SortIsStableAndUsesTheNameRules) {
  const std::vector<std::filesystem::path> given = {"/m/rec_10.ts", "/x/rec_2.ts", "/a/rec_02.ts",
                                                    "/b/rec_2.ts", "/c/rec_1.ts"};
  // The two rec_2.ts stay as given, /x before /b, though their folders would sort the other way.
  // rec_02.ts has the same value 2 but an extra leading zero, so it follows both.
  const std::vector<std::filesystem::path> expected = {"/c/rec_1.ts", "/x/rec_2.ts", "/b/rec_2.ts",
                                                       "/a/rec_02.ts", "/m/rec_10.ts"};
  EXPECT_EQ(natural_sorted(given), expected) << "equal names keep the order they were given in";
}

}  // namespace
}  // namespace zelvan
