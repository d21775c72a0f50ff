// paced_fs: a read-only FUSE file system that shows the files of SOURCE_DIR as a slow USB stick
// would: reads are answered at RATE bytes a second, and a read that does not go on where the
// last one ended first costs a stick's access time (1 ms). Idle time is not saved up: a device
// that waits for its reader loses that time, as a real one does.
//
//   paced_fs SOURCE_DIR MOUNTPOINT RATE keep-cache|drop-cache
//
// keep-cache: the kernel's page cache keeps what was read for later opens (as for a local disk);
// drop-cache: only while the file stays open (as FUSE and network file systems do by default).
// Keep SOURCE_DIR in the page cache, so that only the pacing is timed. Runs in the foreground,
// single-threaded, until the mount is taken away (fusermount3 -u).
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "read_only_passthrough.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t g_rate = 0;
bool g_keep_cache = false;
constexpr std::chrono::microseconds kAccessTime{1000};

// A read of `size` bytes at `at` of file `fd` ends when the stick would have delivered it.
void pace(int fd, off_t at, size_t size) {
  static Clock::time_point free_at{};
  static int last_fd = -1;
  static off_t last_end = -1;
  const Clock::time_point now = Clock::now();
  if (free_at < now) free_at = now;
  if (fd != last_fd || at != last_end) free_at += kAccessTime;
  free_at += std::chrono::nanoseconds(
      static_cast<int64_t>(static_cast<double>(size) * 1e9 / static_cast<double>(g_rate)));
  last_fd = fd;
  last_end = at + static_cast<off_t>(size);
  std::this_thread::sleep_until(free_at);
}

void set_caching(struct fuse_file_info* info) { info->keep_cache = g_keep_cache ? 1 : 0; }

int fs_read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* info) {
  const int fd = static_cast<int>(info->fh);
  const ssize_t got = ::pread(fd, buffer, size, offset);
  if (got < 0) return -errno;
  pace(fd, offset, static_cast<size_t>(got));
  return static_cast<int>(got);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 5 ? argv[4] : "";
  if (argc != 5 || (mode != "keep-cache" && mode != "drop-cache")) {
    std::fprintf(stderr, "usage: paced_fs SOURCE_DIR MOUNTPOINT RATE keep-cache|drop-cache\n");
    return 2;
  }
  passthrough::source = argv[1];
  g_rate = std::strtoull(argv[3], nullptr, 10);
  g_keep_cache = mode == "keep-cache";
  if (g_rate == 0) {
    std::fprintf(stderr, "paced_fs: RATE must be a positive number of bytes a second\n");
    return 2;
  }
  return passthrough::run(argv[0], argv[2], fs_read, set_caching);
}
