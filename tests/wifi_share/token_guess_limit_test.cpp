// The guess limit over time: a burst, then a few guesses a minute, never a ban for good.
#include "wifi_share/token_guess_limit.h"

#include <gtest/gtest.h>

namespace zelvan {
namespace {

using namespace std::chrono_literals;

TEST(TokenGuessLimit, ABurstThenOneGuessBackPerRefill) {
  TokenGuessLimit limit;
  const auto start = TokenGuessLimit::Clock::time_point() + 1000h;
  const uint32_t phone = 0x7F000002, other = 0x7F000003;
  for (unsigned i = 0; i < TokenGuessLimit::kBurst; ++i) {
    ASSERT_FALSE(limit.refuses(phone, start)) << i;
    limit.count_wrong_token(phone, start);
  }
  EXPECT_TRUE(limit.refuses(phone, start));
  EXPECT_FALSE(limit.refuses(other, start)) << "each address has its own";
  EXPECT_TRUE(limit.refuses(phone, start + TokenGuessLimit::kRefill - 1ms));
  EXPECT_FALSE(limit.refuses(phone, start + TokenGuessLimit::kRefill)) << "one guess back";
  limit.count_wrong_token(phone, start + TokenGuessLimit::kRefill);
  EXPECT_TRUE(limit.refuses(phone, start + TokenGuessLimit::kRefill)) << "and spent at once";

  // Guessing on at the refill rate, three a minute: one at each refill from 40 s to 59 min 40 s.
  unsigned guesses = 0;
  for (auto now = start + TokenGuessLimit::kRefill; now < start + 1h; now += 1s) {
    if (!limit.refuses(phone, now)) {
      limit.count_wrong_token(phone, now);
      ++guesses;
    }
  }
  EXPECT_EQ(guesses, 178U);
  // Left alone, the address gets its whole burst back.
  const auto later = start + 1h + TokenGuessLimit::kBurst * TokenGuessLimit::kRefill;
  for (unsigned i = 0; i < TokenGuessLimit::kBurst; ++i) {
    ASSERT_FALSE(limit.refuses(phone, later)) << i;
    limit.count_wrong_token(phone, later);
  }
  EXPECT_TRUE(limit.refuses(phone, later));
}

}  // namespace
}  // namespace zelvan
