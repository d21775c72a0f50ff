// Which connections the share server serves at once and which wait: per address, in all, and
// when too many wait.
#include "wifi_share/connection_admission.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zelvan {
namespace {

constexpr uint32_t kPhone = 0xC0A80114;   // 192.168.1.20
constexpr uint32_t kLaptop = 0xC0A80115;  // 192.168.1.21
constexpr uint32_t kFlooder = 0xC0A80116;

// With 2 served per address and the other limits at 100, the per-address cap is the one that
// bites. Connections 10 and 11 fill the phone's share, then 12 and 13 wait in that order.
TEST(ConnectionAdmission, AnAddressOverItsCapWaitsWhileOthersAreServed) {
  ConnectionAdmission admission({.per_address = 2, .served = 100, .held = 100});
  EXPECT_TRUE(admission.arrive(kPhone, 10).serve);
  EXPECT_TRUE(admission.arrive(kPhone, 11).serve);
  const auto third = admission.arrive(kPhone, 12);
  EXPECT_FALSE(third.serve);
  EXPECT_FALSE(third.given_up) << "held, not refused";
  EXPECT_TRUE(admission.holds_for(kPhone));
  EXPECT_TRUE(admission.arrive(kLaptop, 20).serve) << "another address is not held up";
  EXPECT_FALSE(admission.holds_for(kLaptop));

  // Its own connections ending make way for it, oldest first; a laptop's do not.
  EXPECT_FALSE(admission.arrive(kPhone, 13).serve);
  // The laptop's ending connection frees a place in the total, but the phone still has 2 served,
  // so neither of its waiting connections may start and nothing is returned.
  EXPECT_FALSE(admission.leave(kLaptop));
  // The phone drops from 2 served to 1 and 12 takes the free place at once, bringing it back to 2.
  // The next leave does the same for 13.
  const auto next = admission.leave(kPhone);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->connection, 12);
  EXPECT_EQ(next->address, kPhone);
  EXPECT_EQ(admission.leave(kPhone)->connection, 13);
  EXPECT_FALSE(admission.holds_for(kPhone));
  EXPECT_EQ(admission.served(), 2u);
}

// The per-address cap of 10 is out of reach here, so the total of 2 decides. The order of waiting
// then runs across addresses: 10 arrived before 3 and goes first, though the flooder's own
// connection made the room.
TEST(ConnectionAdmission, AtTheServerCapTheOldestWaitingConnectionGoesFirst) {
  ConnectionAdmission admission({.per_address = 10, .served = 2, .held = 100});
  EXPECT_TRUE(admission.arrive(kFlooder, 1).serve);
  EXPECT_TRUE(admission.arrive(kFlooder, 2).serve);
  EXPECT_FALSE(admission.arrive(kPhone, 10).serve);
  EXPECT_FALSE(admission.arrive(kFlooder, 3).serve);
  EXPECT_EQ(admission.leave(kFlooder)->connection, 10) << "the phone waited longest";
  EXPECT_EQ(admission.leave(kFlooder)->connection, 3);
  // Connections 10 and 3 are the two being served by now and nobody waits, so this leave has no
  // successor to return.
  EXPECT_FALSE(admission.leave(kPhone));
  EXPECT_EQ(admission.held(), 0u);
}

TEST(ConnectionAdmission, WhenTooManyWaitTheAddressHoldingMostGivesWay) {
  ConnectionAdmission admission({.per_address = 1, .served = 100, .held = 3});
  // Connections 1 and 10 use up the cap of 1 for each address. The waiting room of 3 is then
  // filled by 2 and 3 from the flooder and 11 from the phone.
  ASSERT_TRUE(admission.arrive(kFlooder, 1).serve);
  ASSERT_TRUE(admission.arrive(kPhone, 10).serve);
  ASSERT_FALSE(admission.arrive(kFlooder, 2).serve);
  ASSERT_FALSE(admission.arrive(kFlooder, 3).serve);
  ASSERT_FALSE(admission.arrive(kPhone, 11).serve);

  struct Case {
    const char* why;
    uint32_t address;
    int connection;
    int given_up;
  };
  // The rows share one admission object and must run in this order. The waiting set goes from {2,
  // 3, 11} to {3, 11, 12}, then {3, 12, 4}, stays so when 5 is dropped, and ends as {12, 4, 13}.
  const Case cases[] = {
      {"the flooder, holding most, drops its oldest for the phone", kPhone, 12, 2},
      {"now the phone holds most, and makes way in turn", kFlooder, 4, 11},
      {"a newcomer of the address holding most is dropped itself", kFlooder, 5, 5},
      {"the phone's newcomer takes the place of the oldest of the address holding most", kPhone, 13, 3},
  };
  for (const Case& c : cases) {
    const auto arrival = admission.arrive(c.address, c.connection);
    EXPECT_FALSE(arrival.serve) << c.why;
    EXPECT_EQ(arrival.given_up, c.given_up) << c.why;
    EXPECT_EQ(admission.held(), 3u) << c.why;
  }
  EXPECT_TRUE(admission.arrive(kLaptop, 20).serve) << "an address below its cap is served, however many wait";
  std::vector<int> held = admission.release_held();
  // Sorting keeps the check independent of the order in which the waiting connections are handed
  // back.
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<int>{4, 12, 13}));
  EXPECT_EQ(admission.held(), 0u);
  EXPECT_EQ(admission.served(), 3u) << "served connections are not released";
}

}  // namespace
}  // namespace zelvan
