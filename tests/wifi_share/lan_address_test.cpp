// The LAN address lookup: the route-then-address rule on hand-made netlink replies, and the real
// lookup inside a network namespace with addresses of the test's own.
#include "wifi_share/lan_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>

#include <vector>

#include "wifi_share/share_test_network.h"

namespace zelvan {
namespace {

// A run of netlink messages as the kernel would send them in one dump.
class Replies {
 public:
  // Each call appends one whole message and returns the same object, so calls chain into a dump. A
  // null preferred_source leaves the RTA_PREFSRC attribute out altogether instead of writing a
  // zero address.
  Replies& route(uint8_t family, uint8_t scope, const char* preferred_source) {
    nlmsghdr* message = begin(RTM_NEWROUTE);
    auto* header = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(rtmsg)));
    header->rtm_family = family;
    header->rtm_scope = scope;
    if (preferred_source) put_address(message, RTA_PREFSRC, preferred_source);
    return end(message);
  }
  Replies& address(uint8_t family, uint8_t scope, const char* local) {
    nlmsghdr* message = begin(RTM_NEWADDR);
    auto* header = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifaddrmsg)));
    header->ifa_family = family;
    header->ifa_scope = scope;
    if (local) put_address(message, IFA_LOCAL, local);
    return end(message);
  }
  // libmnl zeroes the extra header it adds, so the NLMSG_ERROR message carries error code 0. The
  // table below still expects a failure, so the message type alone has to end the lookup.
  Replies& control(uint16_t type) {
    nlmsghdr* message = begin(type);
    if (type == NLMSG_ERROR) mnl_nlmsg_put_extra_header(message, sizeof(nlmsgerr));
    return end(message);
  }
  // The view points into buffer_ and is good only while this object lives. A chain built inside a
  // call's argument lives until that whole expression ends.
  std::span<const unsigned char> bytes() const { return {buffer_.data(), used_}; }

 private:
  // Writes the header in place at used_. The later put calls grow nlmsg_len, and used_ stays where
  // it is until end(), so only one message may be open at a time.
  nlmsghdr* begin(uint16_t type) {
    nlmsghdr* message = mnl_nlmsg_put_header(buffer_.data() + used_);
    message->nlmsg_type = type;
    message->nlmsg_flags = NLM_F_MULTI;
    return message;
  }
  // Must come after the last put, when nlmsg_len is final. A route with a source takes 16 + 12 + 8
  // = 36 bytes, and the rounding keeps the next header on a 4-byte boundary.
  Replies& end(nlmsghdr* message) {
    used_ += MNL_ALIGN(message->nlmsg_len);
    return *this;
  }
  // inet_pton stores the address in network byte order, which is how netlink carries it.
  static void put_address(nlmsghdr* message, uint16_t type, const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    mnl_attr_put(message, type, sizeof address, &address);
  }

  // The put calls do not check for room, so the buffer has its full size from the start. used_ is
  // an offset, not a pointer, so the copy each Case takes of its chain stays valid.
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(16384);
  size_t used_ = 0;
};

std::string found_text(const DumpStep& step) { return step.found ? dotted_quad(*step.found) : "none"; }

TEST(LanAddressScan, RouteRepliesGiveTheFirstGlobalPreferredSource) {
  struct Case {
    const char* why;
    Replies replies;
    const char* found;
    bool finished;
    bool failed;
  };
  // A found address finishes the scan without NLMSG_DONE. When nothing is found, finished tells
  // the end of the dump from a reply that goes on in the next read, and failed is set only
  // together with finished.
  const Case cases[] = {
      {"link-scope route skipped though it names a source",
       Replies().route(AF_INET, RT_SCOPE_LINK, "10.0.0.9").route(AF_INET, RT_SCOPE_UNIVERSE, "10.0.0.2"),
       "10.0.0.2", true, false},
      {"host-scope local route skipped",
       Replies().route(AF_INET, RT_SCOPE_HOST, "127.0.0.1").control(NLMSG_DONE), "none", true, false},
      {"global route without a source skipped",
       Replies().route(AF_INET, RT_SCOPE_UNIVERSE, nullptr).route(AF_INET, RT_SCOPE_UNIVERSE, "192.168.1.20"),
       "192.168.1.20", true, false},
      {"dump goes on in the next read", Replies().route(AF_INET, RT_SCOPE_UNIVERSE, nullptr), "none", false,
       false},
      {"other family ends the lookup",
       Replies().route(AF_INET6, RT_SCOPE_UNIVERSE, nullptr).route(AF_INET, RT_SCOPE_UNIVERSE, "10.0.0.2"),
       "none", true, true},
      {"netlink error ends the lookup", Replies().control(NLMSG_ERROR), "none", true, true},
      {"unexpected message type ends the lookup", Replies().address(AF_INET, RT_SCOPE_UNIVERSE, "10.0.0.2"),
       "none", true, true},
  };
  for (const Case& c : cases) {
    const DumpStep step = scan_route_replies(c.replies.bytes());
    EXPECT_EQ(found_text(step), c.found) << c.why;
    EXPECT_EQ(step.finished, c.finished) << c.why;
    EXPECT_EQ(step.failed, c.failed) << c.why;
  }
}

TEST(LanAddressScan, AddressRepliesGiveTheFirstGlobalLocalAddress) {
  const DumpStep step = scan_address_replies(Replies()
                                                 .address(AF_INET, RT_SCOPE_HOST, "127.0.0.1")
                                                 .address(AF_INET, RT_SCOPE_UNIVERSE, nullptr)
                                                 .address(AF_INET, RT_SCOPE_UNIVERSE, "10.0.0.5")
                                                 .address(AF_INET, RT_SCOPE_UNIVERSE, "10.0.0.6")
                                                 .bytes());
  EXPECT_EQ(found_text(step), "10.0.0.5");
}

// The real lookup, in this test's own network namespace: a veth pair stands in for the LAN.
class LanAddressLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::enter_private_network()) GTEST_SKIP() << "network namespaces are not allowed here";
    if (testing::run_command("command -v ip >/dev/null").exit_code != 0)
      GTEST_SKIP() << "ip is not installed";
  }
  // Deleting one end of a veth pair removes the other end with its addresses and routes, so the
  // next test starts from loopback alone. This also runs for tests that never made the link, hence
  // the silenced error.
  void TearDown() override { testing::run_command("ip link del zlvtest0 2>/dev/null"); }

  // A fatal assertion needs a void function and leaves only this helper: the caller goes on with
  // its next command, though the test has already failed.
  static void ip(const std::string& arguments) {
    ASSERT_EQ(testing::run_command("ip " + arguments + " 2>&1").exit_code, 0) << "ip " << arguments;
  }
  static void make_lan() {
    ip("link add zlvtest0 type veth peer name zlvtest1");
    ip("addr add 10.200.0.2/24 dev zlvtest0");
    ip("addr add 10.200.0.3/24 dev zlvtest0");
    ip("link set zlvtest0 up");
    ip("link set zlvtest1 up");
  }
};

TEST_F(LanAddressLookupTest, OnlyLoopbackGivesNoAddress) { EXPECT_EQ(find_lan_address(), std::nullopt); }

TEST_F(LanAddressLookupTest, DefaultRouteWithoutSourceFallsBackToTheFirstAddress) {
  make_lan();
  ip("route add default via 10.200.0.1");
  EXPECT_EQ(find_lan_address(), "10.200.0.2");
}

TEST_F(LanAddressLookupTest, PreferredSourceOfAGlobalRouteComesFirst) {
  make_lan();
  ip("route add default via 10.200.0.1 src 10.200.0.3");
  EXPECT_EQ(find_lan_address(), "10.200.0.3");
}

}  // namespace
}  // namespace zelvan
