/*
 * Checks how a share token is written, drawn and compared. Fixed numbers pin the text format,
 * drawn tokens must keep that format and differ from one another, and the comparison may accept
 * nothing but the identical text.
 */
#include "wifi_share/share_token.h"

#include <gtest/gtest.h>

#include <set>

namespace zelvan {
namespace {

TEST(ShareToken, TwelveLowerCaseHexadecimalDigits) {
  EXPECT_EQ(share_token_text(62377), "00000000f3a9");
  EXPECT_EQ(share_token_text(0), "000000000000");
  EXPECT_EQ(share_token_text(0xFFFFFFFFFFFF), "ffffffffffff");
  // The number has 49 bits; without the leading 1 the other twelve digits remain.
  EXPECT_EQ(share_token_text(0x1ABCDEF012345ULL), "abcdef012345") << "only the low 48 bits";

  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    auto token = make_share_token();
    ASSERT_TRUE(token) << token.error();
    ASSERT_EQ(token->size(), 12U);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    seen.insert(*token);
  }
  // Sixteen draws from 2^48 values; a repeat would be all but impossible by chance.
  EXPECT_EQ(seen.size(), 16U) << "the tokens do not look random";
}

TEST(ShareToken, MatchesOnlyTheExactToken) {
  struct Case {
    std::string given;
    bool matches;
    const char* reason;
  } cases[] = {
      {"00f3a9", true, "the token"},
      {"00F3A9", false, "upper case"},
      {"00f3a8", false, "last digit differs"},
      {"10f3a9", false, "first digit differs"},
      {"00f3a", false, "prefix"},
      {"00f3a900f3a9", false, "the token twice"},
      {"", false, "empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(share_token_matches(c.given, "00f3a9"), c.matches) << c.reason;
  // The two texts are equal, so a plain comparison would accept them; emptiness has to be refused
  // separately.
  EXPECT_FALSE(share_token_matches("", "")) << "an empty token opens nothing";
}

}  // namespace
}  // namespace zelvan
