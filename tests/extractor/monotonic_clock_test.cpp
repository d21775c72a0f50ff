// The steady clock's cheap look may hold the session back by a few milliseconds, never by a
// noticeable time, or a progress event that is due would not come.
#include <gtest/gtest.h>

#include <chrono>

#include "extractor/monotonic_clock.h"

namespace zelvan {
namespace {

using namespace std::chrono_literals;

TEST(SteadyClock, SeemsBeforeIsNeverFarWrong) {
  const SteadyClock clock;
  bool ever_sure = false;
  for (int i = 0; i < 100000; ++i) {
    const auto reached = clock.now();
    ASSERT_FALSE(clock.seems_before(reached - 100ms)) << "at reading " << i;
    ever_sure = ever_sure || clock.seems_before(reached + 1s);
  }
  EXPECT_TRUE(ever_sure) << "a second ahead is seen to be ahead without a full reading";
}

}  // namespace
}  // namespace zelvan
