// zelvan-share as a user runs it: arguments, the address and QR code it prints, serving until a
// signal, and the failures it explains. The serving cases run in a private network namespace of
// their own (the tool would otherwise listen on, and show, this machine's LAN address).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "wifi_share/share_test_network.h"

#ifdef ZELVAN_SHARE_BIN

namespace zelvan {
namespace {

using testing::BackgroundProcess;
using testing::eventually;
using testing::run_command;

// Used both at the start of shell command lines and as the program path of a background process.
const std::string kTool = ZELVAN_SHARE_BIN;

TEST(ZelvanShareCli, ArgumentsAndFolderAreChecked) {
  test::ScratchDir scratch;
  test::write_file(scratch / "file.txt", "x");
  // says need only occur somewhere in the output; exit_code must match exactly.
  struct Case {
    const char* why;
    std::string arguments;
    int exit_code;
    const char* says;
  };
  // Asking for help exits with 0, a mistake in the arguments with 2, and a path that is not a
  // folder with 1. None of these cases may get as far as serving.
  const Case cases[] = {
      {"help", "--help", 0, "Usage: zelvan-share [--lang fa|en] DIR"},
      {"short help", "-h", 0, "Usage: zelvan-share [--lang fa|en] DIR"},
      {"unknown language", "--lang de '" + scratch.path().string() + "'", 2,
       "zelvan-share: unknown language 'de'"},
      {"language without a code", "--lang", 2, "zelvan-share: option '--lang' needs fa or en"},
      {"no folder", "", 2, "zelvan-share: missing the folder to share"},
      {"two folders", "'" + scratch.path().string() + "' '" + scratch.path().string() + "'", 2,
       "zelvan-share: only one folder can be shared"},
      {"unknown option", "--port 9000", 2, "zelvan-share: unknown option '--port'"},
      {"missing folder", "'" + (scratch / "nowhere").string() + "'", 1, "is not a folder"},
      {"a file, not a folder", "'" + (scratch / "file.txt").string() + "'", 1, "is not a folder"},
  };
  for (const Case& c : cases) {
    // The messages may come on either stream, so 2>&1 joins them. The line goes through a shell,
    // which is why the paths in the table are in single quotes.
    const auto result = run_command(kTool + " " + c.arguments + " 2>&1 </dev/null");
    EXPECT_EQ(result.exit_code, c.exit_code) << c.why;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << c.why << ": " << result.output;
  }
}

// The QR code as printed (two module rows per line, a block for light) turned into a PBM image
// that zbarimg can read, four pixels per module.
std::string qr_lines_as_pbm(const std::vector<std::string>& lines) {
  std::vector<std::vector<int>> rows;
  for (const std::string& line : lines) {
    std::vector<int> upper, lower;
    // Steps by bytes, not characters: each block character takes three bytes in UTF-8, anything
    // else is taken as one. An upper half block gives up = 0 and down = 1, so the upper row gets a
    // light module and the lower a dark one; a space leaves both dark.
    for (size_t i = 0; i < line.size();) {
      int up = 1, down = 1;  // 1 is black in PBM
      if (line.compare(i, 3, "\u2588") == 0) {
        up = down = 0;
        i += 3;
      } else if (line.compare(i, 3, "\u2580") == 0) {
        up = 0;
        i += 3;
      } else if (line.compare(i, 3, "\u2584") == 0) {
        down = 0;
        i += 3;
      } else {
        i += 1;
      }
      upper.push_back(up);
      lower.push_back(down);
    }
    rows.push_back(upper);
    rows.push_back(lower);
  }
  constexpr int kScale = 4;
  // The width comes from the first row, so the lines must all have the same number of characters
  // for the header to be true. With a scale of 4, a line of 37 characters gives 148 pixels across
  // and 8 pixel rows.
  const size_t width = rows.empty() ? 0 : rows.front().size();
  std::ostringstream pbm;
  pbm << "P1\n" << width * kScale << " " << rows.size() * kScale << "\n";
  for (const auto& row : rows) {
    for (int repeat = 0; repeat < kScale; ++repeat) {
      for (int module : row) {
        for (int k = 0; k < kScale; ++k) pbm << module << ' ';
      }
      pbm << '\n';
    }
  }
  return pbm.str();
}

// Text after the last newline counts as a line too, which matters when a file is read while the
// tool is still writing it.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ZelvanShareServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no case can listen on the
    // machine's real network.
    if (!testing::enter_private_network()) GTEST_SKIP() << "needs a private network namespace";
    test::write_file(folder_ / "clip.mp4", "frames");
  }
  test::ScratchDir folder_;
  // Holds the captured output and the QR image, apart from the folder being shared.
  test::ScratchDir scratch_;
};

TEST_F(ZelvanShareServingTest, PrintsTheAddressAndItsQrCodeThenServesUntilASignal) {
  // The second round starts the tool again and expects the same port 8080, so the first round must
  // have released it.
  for (int signal_number : {SIGINT, SIGTERM}) {
    const auto output = scratch_ / "stdout";
    BackgroundProcess tool({kTool, folder_.path().string()}, output.string());
    ASSERT_TRUE(tool.started());
    // The hint line comes last; once it is there the server runs.
    ASSERT_TRUE(eventually([&] { return lines_of(test::read_file(output)).size() > 3; }));
    const std::vector<std::string> lines = lines_of(test::read_file(output));

    const std::string& url = lines.front();
    // regex_match has to cover the whole line, so nothing may follow the 12 hex digits.
    EXPECT_TRUE(std::regex_match(url, std::regex(R"(http://127\.0\.0\.1:8080/\?t=[0-9a-f]{12})"))) << url;
    EXPECT_NE(lines.back().find("Ctrl+C"), std::string::npos) << lines.back();
    EXPECT_EQ(run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 20 '" + url + "'").output,
              "200");
    const std::string download = url.substr(0, url.find('?')) + "clip.mp4" + url.substr(url.find('?'));
    EXPECT_EQ(run_command("curl -s --max-time 20 '" + download + "'").output, "frames");

    // Decoding the QR code is an extra check that is left out where zbarimg is not installed.
    if (run_command("command -v zbarimg >/dev/null").exit_code == 0) {
      const auto image = scratch_ / "qr.pbm";
      // The first line is the address and the last the hint; what lies between them is the code.
      test::write_file(image, qr_lines_as_pbm({lines.begin() + 1, lines.end() - 1}));
      EXPECT_EQ(run_command("zbarimg -q --raw '" + image.string() + "' 2>/dev/null").output, url + "\n");
    }

    tool.signal(signal_number);
    // Exit code 0 means that the tool handled the signal and ended by itself; the default action
    // would have killed it.
    EXPECT_EQ(tool.wait_for_exit(), 0) << "signal " << signal_number;
    EXPECT_TRUE(port_is_free("0.0.0.0", 8080)) << "signal " << signal_number;
  }
}

TEST_F(ZelvanShareServingTest, NoFreePortIsExplained) {
  std::vector<int> held;
  // Both ends belong to the range, so the loop takes 8080 up to and including 8084, the ports
  // named in the expected message.
  for (uint16_t port = kFirstSharePort; port <= kLastSharePort; ++port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the address is INADDR_ANY and the port is taken on each local address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Binding alone might not be enough: on Linux SO_REUSEADDR can let two sockets share a port as
    // long as neither is listening.
    ASSERT_EQ(listen(fd, 1), 0);
    held.push_back(fd);
  }
  const auto result = run_command(kTool + " '" + folder_.path().string() + "' 2>&1 </dev/null");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, "zelvan-share: could not start sharing: No free port between 8080 and 8084\n");
  // The sockets must stay open until the tool has given up, or it would find a free port and start
  // serving.
  for (int fd : held) close(fd);
}

}  // namespace
}  // namespace zelvan

#endif  // ZELVAN_SHARE_BIN
