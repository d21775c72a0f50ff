// Helpers for the tests that run a real share server and talk to it with curl.
//
// Each test process first moves into a network namespace of its own with only loopback up, when
// the system allows it: the ports 8080 to 8084 are then its own, whatever else runs on the
// machine. Where namespaces are not allowed the tests use the machine's loopback and skip when a
// port they need is taken. No traffic ever leaves loopback.
#pragma once

#include <arpa/inet.h>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wifi_share/port_probe.h"

extern char** environ;

namespace zelvan::testing {

// Brings the loopback interface of the current namespace up.
inline bool bring_loopback_up() {
  const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(control, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ioctl(control, SIOCSIFFLAGS, &request) == 0;
  close(control);
  return up;
}

// Moves this process (its later threads and children) into a fresh network namespace with only
// loopback up. Done once per process; false when the system does not allow it.
inline bool enter_private_network() {
  static const bool entered = [] { return unshare(CLONE_NEWNET) == 0 && bring_loopback_up(); }();
  return entered;
}

// Whether every share port is free on loopback (always so in a private namespace).
inline bool share_ports_free() {
  for (uint16_t port = kFirstSharePort; port <= kLastSharePort; ++port) {
    if (!port_is_free("127.0.0.1", port)) return false;
  }
  return true;
}

struct CommandOutput {
  int exit_code = -1;
  std::string output;  // standard output
};

// Runs a shell command and collects its standard output.
inline CommandOutput run_command(const std::string& command) {
  CommandOutput result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A program started in the background, with its standard output and error sent to /dev/null
// unless `output_file` is given. Killed when the object ends if still running.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv,
                             const std::string& output_file = "/dev/null") {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BackgroundProcess() {
    if (running()) {
      kill(pid_, SIGKILL);
      wait_for_exit();
    }
  }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool started() const { return pid_ > 0; }
  bool running() {
    if (pid_ <= 0 || exit_code_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }
  void signal(int number) {
    if (running()) kill(pid_, number);
  }
  // The exit status (128 + signal number when killed by a signal).
  int wait_for_exit() {
    if (pid_ > 0 && !exit_code_) {
      int status = 0;
      waitpid(pid_, &status, 0);
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exit_code_.value_or(-1);
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// A bare HTTP client to 127.0.0.1 that reads only as much as the test asks: a phone that pauses a
// download, or one that is cut off by a stop. `from` is its own address (any of 127.0.0.0/8).
// `segment`, when set, is the largest TCP segment it accepts: loopback's 64 KiB segments let a
// slow reader's window open only every 64 KiB, where Wi-Fi's 1.4 KiB ones open it often.
class RawClient {
 public:
  explicit RawClient(uint16_t port, const char* from = "127.0.0.1", int receive_buffer = 64 * 1024,
                     int segment = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval patience{30, 0};  // a guard against a hanging test, not a measurement
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    // A small receive buffer, so that a paused reader really holds the server up.
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (segment > 0) setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
                 connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool send_text(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Reads until at least `count` bytes have come in all, or the peer closes; false on a close first.
  bool read_at_least(size_t count) {
    while (received_.size() < count) {
      if (!read_some()) return false;
    }
    return true;
  }
  // Reads at most `count` bytes, as many as are there (waiting for the first); false on a close.
  bool read_up_to(size_t count) {
    std::string buffer(count, '\0');
    const ssize_t got = recv(fd_, buffer.data(), count, 0);
    if (got <= 0) return false;
    received_.append(buffer.data(), static_cast<size_t>(got));
    return true;
  }
  // Reads until the peer closes the connection.
  void read_to_end() {
    while (read_some()) {
    }
  }
  // Reads until the peer closes the connection; false when the receive guard ran out first.
  bool wait_for_close() {
    char buffer[16384];
    for (;;) {
      const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      if (got > 0) {
        received_.append(buffer, static_cast<size_t>(got));
        continue;
      }
      return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }
  // True when the peer has not closed the connection (data may be waiting).
  bool open_on_server() {
    pollfd waiting{fd_, POLLIN, 0};
    if (poll(&waiting, 1, 0) == 0) return true;
    char byte;
    return recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  // The body after the header block, once read.
  std::string body() const {
    const size_t end = received_.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : received_.substr(end + 4);
  }
  const std::string& received() const { return received_; }

 private:
  bool read_some() {
    char buffer[16384];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    received_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

// Polls `condition` every 20 ms until it holds or `limit` has passed. The limits given are far
// above what a loaded machine needs, so that no test depends on speed.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zelvan::testing
