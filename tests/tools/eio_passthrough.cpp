// eio_passthrough: a read-only FUSE file system that shows the files of SOURCE_DIR and fails
// every read that starts inside [BAD_START, BAD_END) of the file BAD_FILE with EIO, the way a USB stick with
// a bad area does. A read that begins before the area returns the bytes up to it. Reads go
// straight through (direct_io), so the kernel neither fills a short read with zeros nor reads
// ahead into the area.
//
//   eio_passthrough SOURCE_DIR MOUNTPOINT BAD_FILE BAD_START BAD_END
//
// Runs in the foreground, single-threaded, until the mount is taken away (fusermount3 -u).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "read_only_passthrough.h"

namespace {

std::string g_bad_file;  // "/name"
off_t g_bad_start = 0, g_bad_end = 0;

void straight_through(struct fuse_file_info* info) { info->direct_io = 1; }

int fs_read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* info) {
  if (path == g_bad_file && offset < g_bad_end && offset + static_cast<off_t>(size) > g_bad_start) {
    if (offset >= g_bad_start) return -EIO;
    size = static_cast<size_t>(g_bad_start - offset);
  }
  const ssize_t got = ::pread(static_cast<int>(info->fh), buffer, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: eio_passthrough SOURCE_DIR MOUNTPOINT BAD_FILE BAD_START BAD_END\n");
    return 2;
  }
  passthrough::source = argv[1];
  g_bad_file = std::string("/") + argv[3];
  g_bad_start = static_cast<off_t>(std::strtoll(argv[4], nullptr, 10));
  g_bad_end = static_cast<off_t>(std::strtoll(argv[5], nullptr, 10));
  return passthrough::run(argv[0], argv[2], fs_read, straight_through);
}
