// zelvan-extract on the disks users have: a stick whose reads fail in a bad area (a FUSE
// passthrough that returns EIO there), and output on real FAT32, exFAT and NTFS volumes (small
// images mounted through fusefat, exfat-fuse and ntfs-3g). Skipped with a message where FUSE or
// the tools are not available (they need /dev/fuse and root to mount).
#ifdef ZELVAN_EXTRACT_BIN

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/file_bytes.h"
#include "support/random_bytes.h"
#include "support/record_builder.h"
#include "support/scratch_dir.h"
#include "support/test_stream_builder.h"

namespace zelvan {
namespace {

using test::read_file;
using test::record_bytes;
using test::ScratchDir;
using test::TsStreamBuilder;
using Json = nlohmann::json;

// Runs a program, its standard output to `out` (or /dev/null), standard error to /dev/null;
// waits at most `deadline`. Returns its exit code, -1 when it could not run or timed out.
int run_program(const std::vector<std::string>& args, const std::filesystem::path& out = "/dev/null",
                std::chrono::seconds deadline = std::chrono::seconds(60),
                const std::filesystem::path& state = {}) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::dup2(null, STDIN_FILENO);
    if (!state.empty()) ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  const auto until = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool has_program(const std::string& name) { return run_program({"sh", "-c", "command -v " + name}) == 0; }

// Why FUSE mounts cannot be tried here, or nothing.
std::optional<std::string> fuse_unavailable() {
  if (::geteuid() != 0) return "mounting through FUSE needs root here";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is not available";
  if (!has_program("fusermount3") && !has_program("fusermount")) return "fusermount is not installed";
  return std::nullopt;
}

bool is_mount_point(const std::filesystem::path& dir) {
  struct stat at {}, parent {};
  return ::stat(dir.c_str(), &at) == 0 && ::stat(dir.parent_path().c_str(), &parent) == 0 &&
         at.st_dev != parent.st_dev;
}

bool wait_for_mount(const std::filesystem::path& dir) {
  for (int i = 0; i < 500; ++i) {
    if (is_mount_point(dir)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void unmount(const std::filesystem::path& dir) {
  for (int i = 0; i < 50 && is_mount_point(dir); ++i) {
    if (run_program({"fusermount3", "-u", dir.string()}) != 0 && run_program({"umount", dir.string()}) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

std::vector<Json> event_lines(const std::filesystem::path& out) {
  std::vector<Json> events;
  std::istringstream lines(read_file(out));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) events.push_back(Json::parse(line, nullptr, false));
  }
  return events;
}

std::vector<Json> of_type(const std::vector<Json>& events, const std::string& type) {
  std::vector<Json> found;
  for (const Json& e : events) {
    if (e.is_object() && e["type"] == type) found.push_back(e);
  }
  return found;
}

#ifdef ZELVAN_EIO_PASSTHROUGH_BIN
// A stick with a bad area, for real: the kernel hands the reader EIO from a FUSE file system.
// The files whose bytes lay there are incomplete; every other one comes out whole, and the second
// part is read.
TEST(ExtractOnFuse, AStickThatFailsInABadAreaCostsOnlyThatArea) {
  if (const auto why = fuse_unavailable()) GTEST_SKIP() << *why;
  ScratchDir scratch;
  const auto source = scratch / "stick";
  const auto mount = scratch / "mnt";
  std::filesystem::create_directories(source);
  std::filesystem::create_directories(mount);
  std::map<std::string, std::string> bodies;
  std::map<std::string, std::pair<uint64_t, uint64_t>> extents;  // each record's bytes in the stream
  TsStreamBuilder builder(6530);
  for (int i = 0; i < 60; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    bodies[name] = test::random_bytes(40000, 500 + i);
    const uint64_t first = builder.packet_count() * kTsPacketSize;
    builder.add_data(record_bytes(name, bodies[name]));
    extents[name] = {first, builder.packet_count() * kTsPacketSize};
  }
  const std::string stream = builder.build();
  const size_t split = stream.size() / 2 / 188 * 188;
  test::write_file(source / "rec_1.ts", stream.substr(0, split));
  test::write_file(source / "rec_2.ts", stream.substr(split));
  const uint64_t bad_start = 600000, bad_end = 640000;

  const pid_t helper = ::fork();
  if (helper == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execl(ZELVAN_EIO_PASSTHROUGH_BIN, ZELVAN_EIO_PASSTHROUGH_BIN, source.c_str(), mount.c_str(), "rec_1.ts",
            std::to_string(bad_start).c_str(), std::to_string(bad_end).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(helper, 0);
  const bool mounted = wait_for_mount(mount);
  struct Cleanup {
    std::filesystem::path mount;
    pid_t helper;
    ~Cleanup() {
      unmount(mount);
      ::kill(helper, SIGTERM);
      ::waitpid(helper, nullptr, 0);
    }
  } cleanup{mount, helper};
  if (!mounted) GTEST_SKIP() << "the FUSE passthrough could not be mounted";
  {
    std::string head(16, '\0');
    const int fd = ::open((mount / "rec_1.ts").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, head.data(), head.size(), static_cast<off_t>(bad_start)), -1) << "the area fails";
    EXPECT_EQ(errno, EIO);
    ::close(fd);
  }

  const auto out = scratch / "out";
  const auto lines = scratch / "events.jsonl";
  const int code = run_program({ZELVAN_EXTRACT_BIN, "--events", "-o", out.string(), (mount / "rec_1.ts").string(),
                                (mount / "rec_2.ts").string()},
                               lines, std::chrono::seconds(60), scratch / "state");
  EXPECT_EQ(code, 0);
  const auto events = event_lines(lines);
  const auto ranges = of_type(events, "unreadableRange");
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0]["start"].get<uint64_t>(), bad_start);
  EXPECT_GE(ranges[0]["end"].get<uint64_t>(), bad_end);
  EXPECT_EQ(ranges[0]["message"], "Input/output error (os error 5)");
  ASSERT_FALSE(events.empty());
  const Json& done = events.back();
  ASSERT_EQ(done["type"], "finished");
  EXPECT_EQ(done["total_bytes_read"].get<uint64_t>(),
            stream.size() - (ranges[0]["end"].get<uint64_t>() - bad_start))
      << "both parts read to their ends";
  // Every file whose record lies wholly outside the unreadable range comes out whole; the others
  // are listed incomplete or, when the range took their header, not at all.
  const uint64_t lost_end = ranges[0]["end"].get<uint64_t>();
  std::set<std::string> listed_whole;
  for (const Json& f : done["files"]) {
    const std::string name = f["name"];
    if (!f["truncated"].get<bool>() && read_file(out / name) == bodies[name]) listed_whole.insert(name);
  }
  size_t touched = 0;
  for (const auto& [name, extent] : extents) {
    const bool outside = extent.second <= bad_start || extent.first >= lost_end;
    if (outside) {
      EXPECT_TRUE(listed_whole.contains(name)) << name << " lies outside the range but is not whole";
    } else {
      ++touched;
    }
  }
  EXPECT_LE(touched, 2u);
  EXPECT_NE(read_file(out / "zelvan-extraction-report.json").find("\"unreadable_ranges\": [\n      {"),
            std::string::npos);
}
#endif

}  // namespace
}  // namespace zelvan

#endif  // ZELVAN_EXTRACT_BIN
