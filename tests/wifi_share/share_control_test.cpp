// The share's owner against real servers on loopback: the state it answers, the port range,
// restarts, stops with downloads in progress, and calls from many threads at once.
#include "wifi_share/share_control.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "support/file_bytes.h"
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
       {true, "http://192.168.1.20:8080/?t=00f3a9", 8080, true},
       R"({"running":true,"url":"http://192.168.1.20:8080/?t=00f3a9","port":8080,"lanAddressFound":true})"},
      {"running share without a LAN address: phones cannot reach it",
       {true, "http://127.0.0.1:8080/?t=00f3a9", 8080, false},
       R"({"running":true,"url":"http://127.0.0.1:8080/?t=00f3a9","port":8080,"lanAddressFound":false})"},
      {"a port without an address",
       {false, std::nullopt, 8082},
       R"({"running":false,"url":null,"port":8082})"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_json(c.state).dump(), c.json) << c.why;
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

// The threads of this process: a stopped server's threads must end once its downloads have.
size_t thread_count() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The same state as a page would read it: running with an address of its port, or nothing.
bool consistent(const WifiShareState& state) {
  if (!state.running) return state == WifiShareState{};
  return state.url && state.port &&
         state.url->starts_with("http://127.0.0.1:" + std::to_string(*state.port) + "/?t=");
}

class ShareControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    private_network_ = testing::enter_private_network();
    if (!private_network_ && !testing::share_ports_free())
      GTEST_SKIP() << "a port of 8080-8084 is in use here";
  }
  void TearDown() override { (void)control_.stop(); }

  static std::string http_status(const std::string& url) {
    return run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 20 '" + url + "'").output;
  }

  // The address of a file of the share at `url`.
  static std::string file_target(const std::string& url, const std::string& name) {
    return "/" + name + url.substr(url.find('?'));
  }

  bool private_network_ = false;
  // Loopback stands in for the LAN address, so that nothing listens beyond this machine; a test
  // may point it elsewhere.
  std::string lan_address_ = "127.0.0.1";
  ShareControl control_{[this] { return std::optional<std::string>(lan_address_); }};
  test::ScratchDir folder_;
};

TEST_F(ShareControlTest, StartServesTheFolderAndStopClosesThePort) {
  ASSERT_EQ(control_.state(), WifiShareState{});

  const Result<WifiShareState> start = control_.start(folder_.path().string());
  ASSERT_TRUE(start) << start.error();
  const WifiShareState& started = *start;
  ASSERT_TRUE(started.running);
  EXPECT_EQ(started.port, 8080);
  EXPECT_TRUE(started.lan_address_found) << "the lookup gave an address";
  ASSERT_TRUE(started.url);
  EXPECT_TRUE(std::regex_match(*started.url, std::regex(R"(http://127\.0\.0\.1:8080/\?t=[0-9a-f]{12})")))
      << *started.url;
  EXPECT_EQ(control_.state(), started);
  EXPECT_EQ(http_status(*started.url), "200");

  const WifiShareState stopped = control_.stop();
  EXPECT_EQ(stopped, WifiShareState{});
  EXPECT_EQ(control_.state(), WifiShareState{});
  EXPECT_TRUE(port_is_free("127.0.0.1", 8080)) << "the listener outlived the stop";
  EXPECT_EQ(http_status(*started.url), "000") << "a stopped share still answered";
}

TEST_F(ShareControlTest, StopWithNothingRunningAnswersTheClearedRecord) {
  EXPECT_EQ(control_.stop(), WifiShareState{});
}

TEST_F(ShareControlTest, NoLanAddressListensEverywhereAndShowsLoopback) {
  if (!private_network_) GTEST_SKIP() << "would listen on every interface of this machine";
  ShareControl control([] { return std::optional<std::string>(); });
  const Result<WifiShareState> start = control.start(folder_.path().string());
  ASSERT_TRUE(start) << start.error();
  const WifiShareState& started = *start;
  ASSERT_TRUE(started.running);
  ASSERT_TRUE(started.url);
  EXPECT_TRUE(started.url->starts_with("http://127.0.0.1:8080/?t="));
  EXPECT_FALSE(started.lan_address_found) << "the page must not offer this address to phones";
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
    const Result<WifiShareState> state = control_.start(folder_.path().string());
    if (c.expected_port) {
      ASSERT_TRUE(state) << c.why << ": " << state.error();
      EXPECT_TRUE(state->running) << c.why;
      EXPECT_EQ(state->port, c.expected_port) << c.why;
      ASSERT_TRUE(state->url) << c.why;
      EXPECT_EQ(http_status(*state->url), "200") << c.why;
    } else {
      ASSERT_FALSE(state) << c.why;
      EXPECT_EQ(state.error(), "No free port between 8080 and 8084") << c.why;
      EXPECT_EQ(control_.state(), WifiShareState{}) << c.why;
    }
    (void)control_.stop();
    holders.clear();
    ASSERT_TRUE(eventually(testing::share_ports_free)) << c.why;
  }
}

TEST_F(ShareControlTest, AFailedRestartSaysWhyAndStillStopsTheEarlierServer) {
  const Result<WifiShareState> started = control_.start(folder_.path().string());
  ASSERT_TRUE(started) << started.error();
  const WifiShareState first = *started;
  // An address of no interface here: it cannot be bound on any port, and nothing is sent to it.
  lan_address_ = "192.0.2.1";
  const Result<WifiShareState> restarted = control_.start(folder_.path().string());
  ASSERT_FALSE(restarted) << to_json(*restarted).dump();
  EXPECT_EQ(restarted.error(),
            "The address could not be bound: Cannot assign requested address (os error 99)");
  EXPECT_EQ(control_.state(), WifiShareState{});
  EXPECT_TRUE(port_is_free("127.0.0.1", 8080)) << "the earlier server still listens";
  EXPECT_EQ(http_status(*first.url), "000") << "the earlier share still answered";
}

TEST_F(ShareControlTest, RestartStopsTheEarlierServerAndItsToken) {
  const Result<WifiShareState> first_start = control_.start(folder_.path().string());
  ASSERT_TRUE(first_start) << first_start.error();
  const WifiShareState first = *first_start;
  const Result<WifiShareState> second_start = control_.start(folder_.path().string());
  ASSERT_TRUE(second_start) << second_start.error();
  const WifiShareState second = *second_start;
  ASSERT_TRUE(second.running);
  // The earlier server let go of its port before the probe, so the new one takes it again.
  EXPECT_EQ(second.port, 8080);
  EXPECT_TRUE(port_is_free("127.0.0.1", 8081)) << "the earlier server still listens somewhere";
  EXPECT_EQ(http_status(*second.url), "200");
  if (first.url != second.url) {
    EXPECT_EQ(http_status(*first.url), "403") << "the earlier token still opens the share";
  }

  EXPECT_EQ(control_.stop(), WifiShareState{});
  EXPECT_TRUE(testing::share_ports_free()) << "a server outlived the stop";
}

TEST_F(ShareControlTest, StopLetsADownloadInProgressFinishAndItsThreadsEndAfterIt) {
  const std::string big = [] {
    std::mt19937 generator(7);
    std::string bytes(8 << 20, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
  }();
  test::write_file(folder_ / "big.bin", big);
  const size_t threads_before = thread_count();

  const Result<WifiShareState> start = control_.start(folder_.path().string());
  ASSERT_TRUE(start) << start.error();
  const WifiShareState& started = *start;
  // A phone that reads the first bytes and then pauses: the server cannot finish without it.
  testing::RawClient phone(8080);
  ASSERT_TRUE(phone.connected());
  ASSERT_TRUE(phone.send_text("GET " + file_target(*started.url, "big.bin") +
                              " HTTP/1.1\r\nHost: phone\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(phone.read_at_least(1000));

  // Were the stop to wait for the download, it would wait for this very test to read on.
  EXPECT_EQ(control_.stop(), WifiShareState{});
  EXPECT_TRUE(port_is_free("127.0.0.1", 8080)) << "the listener outlived the stop";
  EXPECT_EQ(http_status(*started.url), "000") << "a stopped share took a new connection";
  const Result<WifiShareState> again = control_.start(folder_.path().string());
  ASSERT_TRUE(again) << "the port stayed taken during the download: " << again.error();
  EXPECT_EQ(again->port, 8080) << "the port stayed taken during the download";

  phone.read_to_end();
  EXPECT_TRUE(phone.body() == big) << "the stop cut the download in progress";

  // The stopped server is released by the first stop that finds its download over; the library
  // may count the connection as closed a moment after the phone saw the end.
  EXPECT_TRUE(eventually([&] {
    (void)control_.stop();
    return thread_count() == threads_before;
  })) << thread_count() - threads_before
      << " threads of stopped servers are left";
}

TEST_F(ShareControlTest, CallsFromManyThreadsAtOnceLeaveOneServerAtATime) {
  constexpr int kThreads = 4;
  constexpr int kCallsEach = 12;
  std::vector<std::thread> callers;
  std::vector<std::vector<WifiShareState>> seen(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        switch ((t + i) % 3) {
          case 0: {
            const Result<WifiShareState> started = control_.start(folder_.path().string());
            seen[t].push_back(started ? *started : WifiShareState{});
            break;
          }
          case 1:
            seen[t].push_back(control_.stop());
            break;
          default:
            seen[t].push_back(control_.state());
            break;
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();

  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kCallsEach; ++i) {
      const WifiShareState& state = seen[t][i];
      EXPECT_TRUE(consistent(state)) << "thread " << t << ", call " << i << ": " << to_json(state).dump();
      // A start stops the earlier server first, so every start finds 8080 free again.
      if ((t + i) % 3 == 0) {
        EXPECT_EQ(state.port, 8080) << "thread " << t << ", call " << i << ": a start failed";
      }
      if ((t + i) % 3 == 1) {
        EXPECT_EQ(state, WifiShareState{}) << "thread " << t << ", call " << i;
      }
    }
  }
  const WifiShareState last = control_.state();
  EXPECT_TRUE(consistent(last));
  if (last.running) {
    EXPECT_EQ(http_status(*last.url), "200");
  }
  EXPECT_EQ(control_.stop(), WifiShareState{});
  EXPECT_TRUE(testing::share_ports_free()) << "a server outlived the stop";
}

}  // namespace
}  // namespace zelvan
