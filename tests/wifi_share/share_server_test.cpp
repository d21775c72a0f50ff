// The HTTP server on loopback with curl as the client: what reaches the handler, what goes out on
// the wire, and that downloads neither block one another nor outlive their files' bytes.
#include "wifi_share/share_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "wifi_share/port_probe.h"
#include "wifi_share/share_test_network.h"
#include "wifi_share/token_guess_limit.h"

namespace zelvan {
namespace {

using test::read_file;
using testing::eventually;
using testing::run_command;

// Six digits are enough here, since the server takes its token from the caller. The request
// targets below spell it out as t=00f3a9, so a change here has to be made in each of them too.
constexpr const char* kToken = "00f3a9";
// The port has to stay the one that SetUp opens and the raw clients connect to.
constexpr const char* kBase = "http://127.0.0.1:8080";

// A fixed seed gives the same bytes on each run, so a failure can be repeated. The cast keeps the
// low 8 bits of each 32-bit draw.
std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// Each test gets its own folder, files and running server, so a test may overwrite a file or stop
// the server without touching the next one.
class ShareServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port is probed only when no private namespace could be entered, because there another
    // program on the machine may hold it. A skip in SetUp keeps the test body from running.
    if (!testing::enter_private_network() && !port_is_free("127.0.0.1", 8080)) {
      GTEST_SKIP() << "port 8080 is in use here";
    }
    if (run_command("command -v curl >/dev/null").exit_code != 0) GTEST_SKIP() << "curl is not installed";
    std::filesystem::create_directories(root_ / "sub");
    // 8 << 20 is 8388608 bytes. The range cases and the HEAD test count on this size:
    // "bytes=8388000-", for example, leaves 608 bytes.
    big_ = random_bytes(8 << 20, 1);
    test::write_file(root_ / "big.bin", big_);
    test::write_file(root_ / "thousand.bin", random_bytes(1000, 2));
    test::write_file(root_ / "sub" / "c d.bin", random_bytes(70000, 3));
    test::write_file(root_ / "empty.bin", "");
    // The percent sign is part of the name on disk. Decoding a request for it twice would look for
    // aA.bin, which does not exist.
    test::write_file(root_ / "a%41.bin", random_bytes(100, 4));
    auto listener = open_share_listener("127.0.0.1", 8080);
    // A fatal failure here ends SetUp and skips the test body, so no test runs with a null
    // server_.
    ASSERT_TRUE(listener) << listener.error();
    auto server = ShareServer::start(std::move(*listener), root_.string(), kToken);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  // curl with the given options against kBase + target; answers the -w text.
  static std::string curl(const std::string& options, const std::string& target) {
    // The single quotes keep the shell from acting on & in a target, so a target must not contain
    // a single quote itself. Without -o the body comes back in front of the -w text. The exit code
    // is dropped: a failed connection shows as status 000.
    return run_command("curl -s --max-time 60 " + options + " '" + kBase + target + "'").output;
  }

  // Declared first because root_ is built from it, and so destroyed last: the server is gone
  // before its folder is removed.
  test::ScratchDir scratch_;
  std::filesystem::path root_ = scratch_ / "shared";
  std::string big_;
  std::unique_ptr<ShareServer> server_;
};

TEST_F(ShareServerTest, WholeDownloadsAreByteIdentical) {
  struct Case {
    const char* why;
    const char* target;
    std::filesystem::path file;
  };
  const Case cases[] = {
      {"several MiB, sent from the file", "/big.bin?t=00f3a9", "big.bin"},
      {"encoded slash and blank reach the handler undecoded", "/sub%2Fc%20d.bin?t=00f3a9", "sub/c d.bin"},
      {"empty file", "/empty.bin?t=00f3a9", "empty.bin"},
  };
  for (const Case& c : cases) {
    const auto out = scratch_ / "out";
    EXPECT_EQ(curl("-o '" + out.string() + "' -w '%{http_code}'", c.target), "200") << c.why;
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(read_file(out) == read_file(root_ / c.file)) << c.why;
  }
}

TEST_F(ShareServerTest, HeadersOfADownloadAreExactlyTheHandlers) {
  // The headers go to standard output and the body to /dev/null, so the answer holds the header
  // block alone.
  const std::string headers = curl("-D - -o /dev/null", "/thousand.bin?t=00f3a9");
  EXPECT_NE(headers.find("HTTP/1.1 200"), std::string::npos) << headers;
  // The line end in the searched text pins the whole value: a length of 10000 would not pass for
  // 1000 below.
  EXPECT_NE(headers.find("Content-Type: application/octet-stream\r\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Content-Disposition: attachment; filename*=UTF-8''thousand.bin\r\n"),
            std::string::npos)
      << headers;
  EXPECT_NE(headers.find("Accept-Ranges: bytes\r\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Content-Length: 1000\r\n"), std::string::npos) << headers;
}

TEST_F(ShareServerTest, RangesAreSentFromTheRightOffset) {
  const std::string file = read_file(root_ / "big.bin");
  struct Case {
    const char* why;
    const char* range;
    const char* status;
    // The slice of big_ that must arrive. For the suffix "bytes=-100" it starts at 8388608 - 100 =
    // 8388508.
    size_t first;
    size_t length;
  };
  const size_t size = big_.size();
  // Both ends of an HTTP range are included, so 0-99 is 100 bytes and 5000000-5000999 is 1000.
  const Case cases[] = {
      {"start of file", "bytes=0-99", "206", 0, 100},
      {"middle, past the first sendfile chunk", "bytes=5000000-5000999", "206", 5000000, 1000},
      {"open end", "bytes=8388000-", "206", 8388000, size - 8388000},
      {"suffix", "bytes=-100", "206", size - 100, 100},
      {"several ranges: the whole file", "bytes=0-1,5-6", "200", 0, size},
  };
  for (const Case& c : cases) {
    const auto out = scratch_ / "part";
    EXPECT_EQ(curl("-H 'Range: " + std::string(c.range) + "' -o '" + out.string() + "' -w '%{http_code}'",
                   "/big.bin?t=00f3a9"),
              c.status)
        << c.why;
    // The status alone would not reveal a wrong offset. The content is random, so a shifted slice
    // does not compare equal.
    EXPECT_TRUE(read_file(out) == big_.substr(c.first, c.length)) << c.why;
  }
}

TEST_F(ShareServerTest, InterruptedDownloadResumesWithContinueAt) {
  const auto out = scratch_ / "resumed";
  // The first 3145728 bytes stand for the interrupted download. With "-C -" curl takes the offset
  // from the size of this file and appends what it receives.
  test::write_file(out, big_.substr(0, 3 << 20));
  EXPECT_EQ(curl("-C - -o '" + out.string() + "' -w '%{http_code}'", "/big.bin?t=00f3a9"), "206");
  EXPECT_TRUE(read_file(out) == big_);
}

TEST_F(ShareServerTest, HeadAnswersHeadersWithoutBody) {
  const std::string head = curl("-I", "/big.bin?t=00f3a9");
  EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Length: 8388608\r\n"), std::string::npos) << head;
  // size_download counts body bytes only, so headers do not disturb the zero.
  EXPECT_EQ(curl("-I -o /dev/null -w '%{size_download}'", "/big.bin?t=00f3a9"), "0");
}

TEST_F(ShareServerTest, TargetReachesTheHandlerAsSent) {
  struct Case {
    const char* why;
    const char* target;
    const char* answer;  // status and body
  };
  const Case cases[] = {
      {"no token: the page that asks to scan the code again", "/big.bin", "403 "},
      {"encoded parent step is not resolved by the server", "/..%2Fshared%2Fbig.bin?t=00f3a9",
       "403 Forbidden"},
      {"absolute path", "/%2Fetc%2Fpasswd?t=00f3a9", "403 Forbidden"},
      {"token encoded in the query", "/thousand.bin?t=%30%30f3a9&x=1", "200 "},
      {"a folder asked for as a file is sent to its address as a folder", "/sub?t=00f3a9", "301 Moved"},
      {"a folder's address lists the folder", "/sub/?t=00f3a9", "200 "},
      {"decoded once, by the handler: %2541 is a%41, not aA", "/a%2541.bin?t=00f3a9", "200 "},
  };
  for (const Case& c : cases) {
    // --path-as-is stops curl from resolving dot segments before sending. Redirects are not
    // followed, so the 301 itself is what gets compared.
    std::string answer =
        curl("--path-as-is -w '%{http_code} ' -o '" + (scratch_ / "body").string() + "'", c.target);
    const std::string body = read_file(scratch_ / "body");
    // Only short bodies join the status: "Forbidden" has 9 bytes and is compared, while the 1000
    // bytes of thousand.bin are left out and the answer stays "200 ".
    if (body.size() < 20) answer += body;
    EXPECT_EQ(answer, c.answer) << c.why;
  }
}

TEST_F(ShareServerTest, PausedDownloadsDoNotHoldUpOtherRequests) {
  // Four phones start a download and stop reading after the first bytes.
  std::vector<std::unique_ptr<testing::RawClient>> paused;
  for (int i = 0; i < 4; ++i) {
    paused.push_back(std::make_unique<testing::RawClient>(8080));
    ASSERT_TRUE(paused.back()->connected());
    ASSERT_TRUE(paused.back()->send_text("GET /big.bin?t=00f3a9 HTTP/1.1\r\nHost: phone\r\n\r\n"));
    // The first bytes prove that the download is running. From here on nobody reads, so the
    // client's small receive buffer fills and the server has to wait.
    ASSERT_TRUE(paused.back()->read_at_least(1000));
  }

  // If the paused downloads held the server up, curl would give up after its 60 seconds and the
  // status would not be 200.
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}'", "/?t=00f3a9"), "200");
  const auto out = scratch_ / "other";
  EXPECT_EQ(curl("-o '" + out.string() + "' -w '%{http_code}'", "/big.bin?t=00f3a9"), "200");
  EXPECT_TRUE(read_file(out) == big_);
  // The check only peeks at waiting data, so the body compared below loses no byte.
  for (auto& client : paused) EXPECT_TRUE(client->open_on_server()) << "a paused download was dropped";

  // A paused download goes on where it stopped, to the last byte.
  testing::RawClient& first = *paused.front();
  // The client counts headers and body together, so the header block, blank line included, has to
  // be added to the body size. The request left the connection open, so the end of the body cannot
  // be recognised by a close.
  const size_t header_size = first.received().size() - first.body().size();
  EXPECT_TRUE(first.read_at_least(header_size + big_.size()));
  EXPECT_TRUE(first.body() == big_);
}

TEST_F(ShareServerTest, SlowReaderGetsTheWholeFile) {
  const auto out = scratch_ / "slow";
  // 8 MiB at 4 MiB a second takes about two seconds, well within the time limit of curl().
  EXPECT_EQ(curl("--limit-rate 4M -o '" + out.string() + "' -w '%{http_code}'", "/big.bin?t=00f3a9"), "200");
  EXPECT_TRUE(read_file(out) == big_);
}

TEST_F(ShareServerTest, StopClosesTheListenerAndLetsARunningDownloadFinish) {
  testing::RawClient downloading(8080);
  ASSERT_TRUE(downloading.connected());
  // Connection: close makes the server end the connection after the body, which is what
  // read_to_end() waits for below.
  ASSERT_TRUE(
      downloading.send_text("GET /big.bin?t=00f3a9 HTTP/1.1\r\nHost: phone\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(downloading.read_at_least(1000));

  server_->stop_listening();
  // Polled because the port may become free only some time after the call. The curl request below
  // needs it closed to prove anything.
  EXPECT_TRUE(eventually([] { return port_is_free("127.0.0.1", 8080); })) << "still listening after the stop";
  // 000 is what curl prints when no HTTP answer came at all.
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}'", "/?t=00f3a9"), "000");

  downloading.read_to_end();
  EXPECT_TRUE(downloading.body() == big_) << "the download in progress was cut";
}

TEST_F(ShareServerTest, OpenConnectionGetsNoFurtherAnswerAfterTheStop) {
  // A phone's browser keeps its connection open between requests; once sharing stops, the next
  // request on it must not be served.
  testing::RawClient phone(8080);
  ASSERT_TRUE(phone.connected());
  ASSERT_TRUE(phone.send_text("GET /thousand.bin?t=00f3a9 HTTP/1.1\r\nHost: phone\r\n\r\n"));
  // Each pass asks for one byte more than has come so far, which means one more read. body() stays
  // empty until the header block is complete, so the loop also covers split headers.
  while (phone.body().size() < 1000 && phone.read_at_least(phone.received().size() + 1)) {
  }
  ASSERT_EQ(phone.body().size(), 1000u);
  ASSERT_NE(phone.received().find("HTTP/1.1 200"), std::string::npos);

  server_->stop_listening();
  const size_t before = phone.received().size();
  ASSERT_TRUE(phone.send_text("GET /thousand.bin?t=00f3a9 HTTP/1.1\r\nHost: phone\r\n\r\n"));
  // Returns when the server closes, or when the client's 30 second receive guard runs out. Any
  // byte that came in between counts as an answer.
  phone.read_to_end();
  EXPECT_EQ(phone.received().size(), before) << phone.received().substr(before);
}

// Another web page the phone opens can make it send wrong tokens (image links to an old share).
// The phone then sees the refusal page, never a reset, and gets in again once the limit has
// given a guess back; guessing on goes no faster than that.
TEST_F(ShareServerTest, WrongTokensHoldAnAddressOffForAWhileWithThePage) {
  // The server from SetUp has to go first, since it holds port 8080 and the listener below binds
  // the same one.
  server_.reset();
  auto listener = open_share_listener("127.0.0.1", 8080);
  ASSERT_TRUE(listener) << listener.error();
  // A refill of 1.5 seconds lets the test see a guess come back without a long wait.
  auto server = ShareServer::start(std::move(*listener), root_.string(), kToken, PageLanguage::kPersian,
                                   {.guess_refill = std::chrono::milliseconds(1500)});
  ASSERT_TRUE(server) << server.error();
  server_ = std::move(*server);

  const unsigned wrong = TokenGuessLimit::kBurst + 5;
  std::string guesses;
  for (unsigned i = 0; i < wrong; ++i) {
    // Each address needs its own -o. One curl run for all guesses keeps them close together, so
    // that few are given back in between. The numbers from 100000 up never equal the token.
    guesses += " -o /dev/null '" + std::string(kBase) + "/?t=" + std::to_string(100000 + i) + "'";
  }
  std::string expected;
  for (unsigned i = 0; i < wrong; ++i) expected += "403 ";
  EXPECT_EQ(run_command("curl -s --max-time 60 --interface 127.0.0.2 -w '%{http_code} '" + guesses).output,
            expected);
  const auto refused_at = std::chrono::steady_clock::now();
  // No -o here: the page comes first and the status right behind it, which is why the check looks
  // at both ends of the text.
  const std::string refused = curl("--interface 127.0.0.2 -w '%{http_code}'", "/?t=00f3a9");
  EXPECT_TRUE(refused.starts_with("<!DOCTYPE html>") && refused.ends_with("403"))
      << "the right token got in at once, "
         "or no page came: "
      << refused;
  // Requests without a token guess nothing, and other phones are not affected.
  for (unsigned i = 0; i < TokenGuessLimit::kBurst + 5; ++i) {
    ASSERT_EQ(curl("--interface 127.0.0.3 -o /dev/null -w '%{http_code}'", "/favicon.ico"), "403");
  }
  EXPECT_EQ(curl("--interface 127.0.0.3 -o /dev/null -w '%{http_code}'", "/?t=00f3a9"), "200");
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}'", "/?t=00f3a9"), "200");

  EXPECT_TRUE(eventually(
      [&] { return curl("--interface 127.0.0.2 -o /dev/null -w '%{http_code}'", "/?t=00f3a9") == "200"; },
      std::chrono::seconds(10)));
  // The bound lies under the 1500 ms refill because that time already began with the guesses,
  // before refused_at was taken.
  EXPECT_GE(std::chrono::steady_clock::now() - refused_at, std::chrono::milliseconds(1000))
      << "the limit gave guesses back faster than one per refill";
}

// What a client that resumes or revalidates gets: the rest only while the file is the one it
// has, otherwise the whole new file; 304 when its copy is current.
TEST_F(ShareServerTest, ValidatorsGuardResumingAndRevalidation) {
  const std::string headers = curl("-D - -o /dev/null", "/big.bin?t=00f3a9");
  const auto tag_at = headers.find("ETag: ");
  ASSERT_NE(tag_at, std::string::npos) << headers;
  // The 6 skips "ETag: ". For a line ETag: "ab" at position 0 the line end is at 10, so 10 - 0 - 6
  // = 4 characters remain, the quotes included, as the request headers need them.
  const std::string tag = headers.substr(tag_at + 6, headers.find("\r\n", tag_at) - tag_at - 6);
  EXPECT_NE(headers.find("Last-Modified: "), std::string::npos) << headers;

  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' -H 'If-None-Match: " + tag + "'", "/big.bin?t=00f3a9"),
            "304");
  const auto out = scratch_ / "part";
  EXPECT_EQ(
      curl("-o '" + out.string() + "' -w '%{http_code}' -H 'Range: bytes=100-' -H 'If-Range: " + tag + "'",
           "/big.bin?t=00f3a9"),
      "206");
  EXPECT_TRUE(read_file(out) == big_.substr(100));

  // The file changes under the same name and size.
  std::string changed = big_;
  // Inverting the bits surely changes the byte while the size stays the same. It lies before
  // offset 100, so the requested rest is equal in both versions and only a complete new file shows
  // that the old tag was noticed.
  changed[0] = static_cast<char>(~changed[0]);
  test::write_file(root_ / "big.bin", changed);
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' -H 'If-None-Match: " + tag + "'", "/big.bin?t=00f3a9"),
            "200");
  EXPECT_EQ(
      curl("-o '" + out.string() + "' -w '%{http_code}' -H 'Range: bytes=100-' -H 'If-Range: " + tag + "'",
           "/big.bin?t=00f3a9"),
      "200");
  EXPECT_TRUE(read_file(out) == changed) << "old and new bytes were joined";
}

// Requests whose end two parties could read differently are refused and their connection
// closed; every answer, refusals too, carries nosniff and no-referrer.
TEST_F(ShareServerTest, RequestsWithoutASureEndAreRefusedAndEveryAnswerHasTheSafetyFields) {
  struct Case {
    const char* why;
    const char* request;
    const char* status;
  };
  // With lengths 5 and 20, one reader ends the body after "hello", while another takes the next 15
  // bytes on the connection as body too. The two accepted cases ask for the close themselves, so
  // the same check fits every row.
  const Case cases[] = {
      {"two different lengths",
       "POST /?t=00f3a9 HTTP/1.1\r\nHost: p\r\nContent-Length: 5\r\nContent-Length: 20\r\n\r\nhello",
       "HTTP/1.1 400"},
      {"an unknown transfer coding",
       "POST /?t=00f3a9 HTTP/1.1\r\nHost: p\r\nTransfer-Encoding: xchunked\r\n\r\n", "HTTP/1.1 501"},
      {"a length beside a transfer coding",
       "POST /?t=00f3a9 HTTP/1.1\r\nHost: p\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 400"},
      {"the same length twice is one length",
       "GET /thousand.bin?t=00f3a9 HTTP/1.1\r\nHost: p\r\nContent-Length: 0\r\n"
       "Content-Length: 0\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200"},
      {"an absolute-form target",
       "GET http://phone:8080/thousand.bin?t=00f3a9 HTTP/1.1\r\nHost: p\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200"},
  };
  for (const Case& c : cases) {
    testing::RawClient client(8080);
    ASSERT_TRUE(client.send_text(c.request)) << c.why;
    // A reset counts as closed too; the check fails only when the receive guard runs out first.
    EXPECT_TRUE(client.wait_for_close()) << c.why << ": not closed";
    EXPECT_TRUE(client.received().starts_with(c.status)) << c.why << ": " << client.received().substr(0, 100);
    EXPECT_NE(client.received().find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << c.why;
  }
  // One target for each kind of answer: the list, a missing file, a wrong token, no token, and the
  // zip.
  for (const char* target : {"/?t=00f3a9", "/missing?t=00f3a9", "/?t=bad", "/x", "/?t=00f3a9&zip=1"}) {
    const std::string answer = curl("-D - -o /dev/null", target);
    EXPECT_NE(answer.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << target << answer;
    EXPECT_NE(answer.find("Referrer-Policy: no-referrer\r\n"), std::string::npos) << target << answer;
  }
}

}  // namespace
}  // namespace zelvan
