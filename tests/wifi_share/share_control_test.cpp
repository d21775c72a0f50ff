// The share commands against real servers on loopback: the status record, the port range, restarts
// and stops.
#include "wifi_share/share_control.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <regex>

#include "support/scratch_dir.h"
#include "wifi_share/port_probe.h"
#include "wifi_share/share_test_network.h"

namespace zelvan {
namespace {

using testing::eventually;
using testing::run_command;

TEST(WifiShareStateJson, MembersInOrderWithNulls) {
  struct Case {
    const char* why;
    WifiShareState state;
    const char* json;
  };
  const Case cases[] = {
      {"initial record", {}, R"({"running":false,"url":null,"port":null})"},
      {"running share",
       {true, "http://192.168.1.20:8080/?t=00f3a9", 8080},
       R"({"running":true,"url":"http://192.168.1.20:8080/?t=00f3a9","port":8080})"},
      {"failed start keeps the old port", {false, std::nullopt, 8082}, R"({"running":false,"url":null,"port":8082})"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_json(c.state).dump(), c.json) << c.why;
}

TEST(ForgetShareServer, ClearsTheRecordOnlyWhileItDescribesThatServer) {
  const WifiShareState running{true, "http://10.0.0.2:8080/?t=00f3a9", 8080};
  struct Case {
    const char* why;
    uint64_t described;
    uint64_t stopping;
    WifiShareState expected;
    uint64_t expected_described;
  };
  const Case cases[] = {
      {"the stopping server's own record", 4, 4, {}, 0},
      {"a newer server started during the stop", 5, 4, running, 5},
  };
  for (const Case& c : cases) {
    ShareStateRecord record;
    record.state = running;
    record.described_server = c.described;
    forget_share_server(record, c.stopping);
    EXPECT_EQ(record.state, c.expected) << c.why;
    EXPECT_EQ(record.described_server, c.expected_described) << c.why;
  }
}

// A listener on 127.0.0.1:port held by "another program" for the life of the object.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;  // as servers do, so that connections in TIME_WAIT do not stand in the way
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    held_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 1) == 0;
  }
  ~PortHolder() { close(fd_); }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

class ShareControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    private_network_ = testing::enter_private_network();
    if (!private_network_ && !testing::share_ports_free()) GTEST_SKIP() << "a port of 8080-8084 is in use here";
    // Loopback stands in for the LAN address, so that nothing listens beyond this machine.
    control_.lan_address_lookup = [] { return std::optional<std::string>("127.0.0.1"); };
  }
  void TearDown() override { (void)stop_wifi_share(control_); }

  static std::string http_status(const std::string& url) {
    return run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 20 '" + url + "'").output;
  }

  bool private_network_ = false;
  ShareControl control_;
  test::ScratchDir folder_;
};

TEST_F(ShareControlTest, StartServesTheFolderAndStopClosesThePort) {
  ASSERT_EQ(get_wifi_share_state(control_), WifiShareState{});

  const WifiShareState started = start_wifi_share(control_, folder_.path().string());
  ASSERT_TRUE(started.running);
  EXPECT_EQ(started.port, 8080);
  ASSERT_TRUE(started.url);
  EXPECT_TRUE(std::regex_match(*started.url, std::regex(R"(http://127\.0\.0\.1:8080/\?t=[0-9a-f]{6})"))) << *started.url;
  EXPECT_EQ(get_wifi_share_state(control_), started);
  EXPECT_EQ(http_status(*started.url), "200");

  const WifiShareState stopped = stop_wifi_share(control_);
  EXPECT_EQ(stopped, WifiShareState{});
  EXPECT_EQ(get_wifi_share_state(control_), WifiShareState{});
  EXPECT_TRUE(eventually([] { return port_is_free("127.0.0.1", 8080); })) << "the listener stayed open";
  EXPECT_EQ(http_status(*started.url), "000") << "a stopped share still answered";
}

TEST_F(ShareControlTest, StopWithNothingRunningAnswersTheClearedRecord) {
  EXPECT_EQ(stop_wifi_share(control_), WifiShareState{});
}

TEST_F(ShareControlTest, NoLanAddressListensEverywhereAndShowsLoopback) {
  if (!private_network_) GTEST_SKIP() << "would listen on every interface of this machine";
  control_.lan_address_lookup = [] { return std::optional<std::string>(); };
  const WifiShareState started = start_wifi_share(control_, folder_.path().string());
  ASSERT_TRUE(started.running);
  ASSERT_TRUE(started.url);
  EXPECT_TRUE(started.url->starts_with("http://127.0.0.1:8080/?t="));
  EXPECT_FALSE(port_is_free("0.0.0.0", 8080)) << "not bound to every interface";
  EXPECT_EQ(http_status(*started.url), "200");
}

TEST_F(ShareControlTest, TakesTheFirstFreePortOfTheRange) {
  struct Case {
    const char* why;
    std::vector<uint16_t> taken;
    std::optional<uint16_t> expected_port;
  };
  const Case cases[] = {
      {"two taken: the third", {8080, 8081}, 8082},
      {"a gap is used", {8080, 8082}, 8081},
      {"only the last free", {8080, 8081, 8082, 8083}, 8084},
      {"all taken: no start", {8080, 8081, 8082, 8083, 8084}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<PortHolder>> holders;
    for (uint16_t port : c.taken) {
      holders.push_back(std::make_unique<PortHolder>(port));
      ASSERT_TRUE(holders.back()->held()) << c.why;
    }
    const WifiShareState state = start_wifi_share(control_, folder_.path().string());
    if (c.expected_port) {
      EXPECT_TRUE(state.running) << c.why;
      EXPECT_EQ(state.port, c.expected_port) << c.why;
      ASSERT_TRUE(state.url) << c.why;
      EXPECT_EQ(http_status(*state.url), "200") << c.why;
    } else {
      EXPECT_FALSE(state.running) << c.why;
      EXPECT_EQ(state.url, std::nullopt) << c.why;
    }
    (void)stop_wifi_share(control_);
    holders.clear();
    ASSERT_TRUE(eventually(testing::share_ports_free)) << c.why;
  }
}

TEST_F(ShareControlTest, FailedStartKeepsThePortOfTheRecord) {
  std::vector<std::unique_ptr<PortHolder>> holders;
  // A first failed start leaves port null; fake an earlier port to see that it is kept.
  for (uint16_t port = kFirstSharePort; port <= kLastSharePort; ++port) {
    holders.push_back(std::make_unique<PortHolder>(port));
  }
  {
    std::lock_guard guard(control_.share_state->lock);
    control_.share_state->state = {false, std::nullopt, 8083};
  }
  EXPECT_EQ(start_wifi_share(control_, folder_.path().string()), (WifiShareState{false, std::nullopt, 8083}));
}

TEST_F(ShareControlTest, RestartStopsTheEarlierServerAndItsToken) {
  const WifiShareState first = start_wifi_share(control_, folder_.path().string());
  ASSERT_TRUE(first.running);
  const WifiShareState second = start_wifi_share(control_, folder_.path().string());
  ASSERT_TRUE(second.running);
  // The earlier server let go of its port before the probe, so the new one takes it again.
  EXPECT_EQ(second.port, 8080);
  EXPECT_TRUE(port_is_free("127.0.0.1", 8081)) << "the earlier server still listens somewhere";
  EXPECT_EQ(http_status(*second.url), "200");
  if (first.url != second.url) {
    EXPECT_EQ(http_status(*first.url), "403") << "the earlier token still opens the share";
  }

  EXPECT_EQ(stop_wifi_share(control_), WifiShareState{});
  EXPECT_TRUE(eventually([] { return testing::share_ports_free(); })) << "a server outlived the stop";
}

}  // namespace
}  // namespace zelvan
