// The share server's connections under abuse and under load, on loopback with raw clients: clients
// that trickle their requests byte by byte from several addresses, requests that never end, and
// many connections from one address. Each test holds its connections open while it asserts, so
// none depends on how fast the machine is.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/file_bytes.h"
#include "support/random_bytes.h"
#include "support/scratch_dir.h"
#include "wifi_share/port_probe.h"
#include "wifi_share/share_server.h"
#include "wifi_share/share_test_network.h"

namespace zelvan {
namespace {

using test::random_bytes;
using testing::RawClient;
using testing::run_command;
using namespace std::chrono_literals;

constexpr const char* kRequest =
    "GET /small.bin?t=00f3a9 HTTP/1.1\r\nHost: phone\r\nUser-Agent: a slow phone\r\n\r\n";
constexpr const char* kBigRequest = "GET /big.bin?t=00f3a9 HTTP/1.1\r\nHost: phone\r\n\r\n";
constexpr size_t kSmallSize = 1000;

// Sends `text` to every client one byte at a time, a byte to each every `interval`, from a
// thread of its own, until the text is used up or the object ends.
class Trickle {
 public:
  Trickle(std::vector<RawClient*> clients, std::string text, std::chrono::milliseconds interval)
      : clients_(std::move(clients)), text_(std::move(text)) {
    thread_ = std::thread([this, interval] {
      for (const char byte : text_) {
        for (RawClient* client : clients_) client->send_text(std::string(1, byte));
        ++rounds_;
        for (auto waited = 0ms; waited < interval && !stop_; waited += 10ms)
          std::this_thread::sleep_for(10ms);
        if (stop_) return;
      }
    });
  }
  ~Trickle() {
    stop_ = true;
    thread_.join();
  }
  void wait_for_first_byte() const {
    while (rounds_ == 0) std::this_thread::sleep_for(10ms);
  }

 private:
  // Borrowed pointers: the clients must outlive this object. The tests declare the Trickle after
  // its clients, so it is destroyed, and its thread joined, before they go.
  std::vector<RawClient*> clients_;
  std::string text_;
  std::atomic<bool> stop_{false};
  std::atomic<int> rounds_{0};
  std::thread thread_;
};

class ShareConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port is probed only if no private network could be entered; inside one, no other
    // program's listener can be in the way.
    if (!testing::enter_private_network() && !port_is_free("127.0.0.1", 8080)) {
      GTEST_SKIP() << "port 8080 is in use here";
    }
    if (run_command("command -v curl >/dev/null").exit_code != 0) GTEST_SKIP() << "curl is not installed";
    std::filesystem::create_directories(root_);
    small_ = random_bytes(kSmallSize, 1);
    big_ = random_bytes(4 << 20, 2);
    test::write_file(root_ / "small.bin", small_);
    test::write_file(root_ / "big.bin", big_);
  }

  void serve(ShareConnectionLimits limits = {}) {
    server_.reset();
    auto listener = open_share_listener("127.0.0.1", 8080);
    ASSERT_TRUE(listener) << listener.error();
    auto server =
        ShareServer::start(std::move(*listener), root_.string(), "00f3a9", PageLanguage::kPersian, limits);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  // The status a new client from `from` gets for the listing.
  static std::string fresh_client(const char* from) {
    return run_command(std::string("curl -s --max-time 60 -o /dev/null -w '%{http_code}' --interface ") +
                       from + " 'http://127.0.0.1:8080/?t=00f3a9'")
        .output;
  }

  // Reads one answer for small.bin; true when it came whole with status 200.
  bool small_answered(RawClient& client) {
    while (client.body().size() < kSmallSize) {
      // Asks for one byte more than has arrived so far, because the length of the head is not
      // known in advance. A failed read means the answer ended early or did not come.
      if (!client.read_at_least(client.received().size() + 1)) return false;
    }
    return client.received().starts_with("HTTP/1.1 200") && client.body() == small_;
  }

  test::ScratchDir scratch_;
  std::filesystem::path root_ = scratch_ / "shared";
  std::string small_;
  std::string big_;
  std::unique_ptr<ShareServer> server_;
};

// The connections number 64 in the first case and 256 in the second, all with an unfinished
// request while one more client asks for the listing.
TEST_F(ShareConnectionsTest, AddressesTricklingRequestsDoNotShutOutANewClient) {
  struct Case {
    const char* why;
    int addresses;
    int connections_each;
  };
  const Case cases[] = {
      {"four addresses, sixteen connections each", 4, 16},
      {"sixteen addresses, sixteen connections each", 16, 16},
  };
  int subnet = 10;
  for (const Case& c : cases) {
    serve();
    std::vector<std::unique_ptr<RawClient>> tricklers;
    std::vector<RawClient*> raw;
    for (int a = 1; a <= c.addresses; ++a) {
      const std::string from = "127.0." + std::to_string(subnet) + "." + std::to_string(a);
      for (int i = 0; i < c.connections_each; ++i) {
        tricklers.push_back(std::make_unique<RawClient>(8080, from.c_str()));
        ASSERT_TRUE(tricklers.back()->connected()) << c.why;
        raw.push_back(tricklers.back().get());
      }
    }
    // The next case takes fresh addresses, 127.0.11.x after 127.0.10.x, so nothing counted against
    // the earlier ones can touch it.
    ++subnet;
    Trickle trickle(raw, kRequest, 300ms);
    trickle.wait_for_first_byte();

    // Asked while the trickle is still running; the tricklers need some 22 s to finish their
    // heads.
    EXPECT_EQ(fresh_client("127.0.9.1"), "200") << c.why;
    int cut = 0;
    // An answer for the new client is not enough: it must not have been paid for by closing a
    // trickler, so each one is checked afterwards.
    for (auto& client : tricklers) cut += client->open_on_server() ? 0 : 1;
    EXPECT_EQ(cut, 0) << c.why << ": the new client was served only once tricklers were cut";
  }
}

TEST_F(ShareConnectionsTest, ARequestThatDoesNotArriveInTimeIsCut) {
  serve({.request_deadline = 500ms, .stall_limit = 120s, .per_address = 64});
  struct Case {
    const char* why;
    std::string at_once;
    std::string trickled;
  };
  const Case cases[] = {
      {"a head one byte at a time", "", kRequest},
      {"a whole head, then its body one byte at a time",
       "POST /small.bin?t=00f3a9 HTTP/1.1\r\nHost: phone\r\nContent-Length: 1000\r\n\r\n",
       std::string(1000, 'x')},
      {"nothing at all after connecting", "", ""},
      {"nothing after an answer, on a connection kept open", kRequest, ""},
  };
  for (const Case& c : cases) {
    RawClient client(8080, "127.0.20.1");
    ASSERT_TRUE(client.connected()) << c.why;
    if (!c.at_once.empty()) {
      ASSERT_TRUE(client.send_text(c.at_once)) << c.why;
    }
    Trickle trickle({&client}, c.trickled, 100ms);
    EXPECT_TRUE(client.wait_for_close()) << c.why << ": still open";
    if (c.at_once.starts_with("GET")) {
      EXPECT_TRUE(client.received().starts_with("HTTP/1.1 200")) << c.why;
    }
  }
}

TEST_F(ShareConnectionsTest, AnAnsweredDownloadIsNotCutByTheRequestDeadline) {
  serve({.request_deadline = 200ms, .stall_limit = 120s, .per_address = 64});
  RawClient phone(8080);
  ASSERT_TRUE(phone.send_text("GET /big.bin?t=00f3a9 HTTP/1.1\r\nHost: phone\r\n\r\n"));
  ASSERT_TRUE(phone.read_at_least(1000));
  std::this_thread::sleep_for(1s);  // a paused video, well past the deadline
  EXPECT_TRUE(phone.open_on_server());
  const size_t header_size = phone.received().size() - phone.body().size();
  EXPECT_TRUE(phone.read_at_least(header_size + big_.size()));
  EXPECT_TRUE(phone.body() == big_);
}

// All 200 requests are sent before the first answer is read, and the clients stay in the vector,
// so their connections are open together.
TEST_F(ShareConnectionsTest, ManyConnectionsFromOneAddressAreAllServed) {
  serve();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 200; ++i) {
    clients.push_back(std::make_unique<RawClient>(8080, "127.0.30.1"));
    ASSERT_TRUE(clients.back()->connected());
    ASSERT_TRUE(clients.back()->send_text(kRequest));
  }
  int unanswered = 0;
  for (auto& client : clients) unanswered += small_answered(*client) ? 0 : 1;
  EXPECT_EQ(unanswered, 0);
}

TEST_F(ShareConnectionsTest, AnAddressAtItsCapWaitsItsTurnWhileOthersAreServed) {
  serve();
  std::vector<std::unique_ptr<RawClient>> idle;
  // Fills the address's share exactly, using the same default limit that serve() applies. These
  // clients send nothing, so they keep their places.
  for (unsigned i = 0; i < ShareConnectionLimits{}.per_address; ++i) {
    idle.push_back(std::make_unique<RawClient>(8080, "127.0.40.1"));
    ASSERT_TRUE(idle.back()->connected());
  }
  RawClient waiting(8080, "127.0.40.1");
  ASSERT_TRUE(waiting.send_text(kRequest));

  // This request also gives the server time in which it could wrongly have answered the waiting
  // client, before the next line looks.
  EXPECT_EQ(fresh_client("127.0.41.1"), "200");
  EXPECT_TRUE(waiting.open_on_server() && waiting.received().empty()) << "served over its address's cap";

  // Ending one idle client frees one place, and the request sent earlier must then be answered
  // without being sent again.
  idle.pop_back();
  EXPECT_TRUE(small_answered(waiting)) << waiting.received().substr(0, 200);
}

// A phone on a weak link takes 2 KB a second: the server's send buffer stays full and it writes
// nothing for long stretches, yet the download goes on past every limit. One that stops taking
// anything is cut, and its place goes to the next connection of its address.
TEST_F(ShareConnectionsTest, ASlowReaderIsNeverCutAndOneThatStopsIsCut) {
  serve({.request_deadline = 300ms, .stall_limit = 2500ms, .per_address = 2});
  // Small segments and buffer: its window opens for every few hundred bytes it reads.
  RawClient slow(8080, "127.0.50.1", 1024, 256);
  RawClient stopped(8080, "127.0.50.1", 1024, 256);
  ASSERT_TRUE(slow.send_text(kBigRequest));
  ASSERT_TRUE(stopped.send_text(kBigRequest));
  ASSERT_TRUE(stopped.read_at_least(1000));
  RawClient waiting(8080, "127.0.50.1");  // over its address's cap of two: held
  ASSERT_TRUE(waiting.send_text(kRequest));

  const auto until = std::chrono::steady_clock::now() + 6s;  // more than two stall limits
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(slow.read_up_to(512))
        << "the slow reader was cut after " << slow.received().size() << " bytes, "
        << std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
               .count()
        << " ms before the end";
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(slow.open_on_server());
  const std::string body = slow.body();
  EXPECT_GT(body.size(), 6000u);
  EXPECT_TRUE(big_.starts_with(body));

  EXPECT_TRUE(stopped.wait_for_close()) << "the stopped reader was not cut";
  EXPECT_LT(stopped.received().size(), big_.size());
  EXPECT_TRUE(small_answered(waiting)) << "its place was not freed";
}

// Every place is taken by connections that wait for their requests: a new phone is served at
// once, and the address with the most places gives one up.
TEST_F(ShareConnectionsTest, APhoneIsServedWhenEveryPlaceIsTakenBySlowAddresses) {
  serve({.request_deadline = 60s, .stall_limit = 60s, .per_address = 64, .served = 16});
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int a = 1; a <= 4; ++a) {
    const std::string from = "127.0.60." + std::to_string(a);
    for (int i = 0; i < (a == 1 ? 7 : 3); ++i) {
      slow.push_back(std::make_unique<RawClient>(8080, from.c_str()));
      ASSERT_TRUE(slow.back()->connected());
    }
  }
  ASSERT_TRUE(testing::eventually([&] { return server_ && !server_->idle(); }));
  std::this_thread::sleep_for(200ms);  // all sixteen handed to the library
  EXPECT_EQ(fresh_client("127.0.61.1"), "200");
  int cut_first = 0, cut_others = 0;
  for (size_t i = 0; i < slow.size(); ++i)
    (i < 7 ? cut_first : cut_others) += slow[i]->open_on_server() ? 0 : 1;
  EXPECT_EQ(cut_first, 1) << "the address with seven places gives one up";
  EXPECT_EQ(cut_others, 0);
}

}  // namespace
}  // namespace zelvan
