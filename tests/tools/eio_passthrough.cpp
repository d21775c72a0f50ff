// eio_passthrough: a read-only FUSE file system that shows the files of SOURCE_DIR and fails
// every read that starts inside [BAD_START, BAD_END) of the file BAD_FILE with EIO, the way a USB stick with
// a bad area does. A read that begins before the area returns the bytes up to it. Reads go
// straight through (direct_io), so the kernel neither fills a short read with zeros nor reads
// ahead into the area.
//
//   eio_passthrough SOURCE_DIR MOUNTPOINT BAD_FILE BAD_START BAD_END
//
// Runs in the foreground, single-threaded, until the mount is taken away (fusermount3 -u).
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_source;
std::string g_bad_file;  // "/name"
off_t g_bad_start = 0, g_bad_end = 0;

std::string real(const char* path) { return g_source + path; }

int fs_getattr(const char* path, struct stat* info, struct fuse_file_info*) {
  return ::lstat(real(path).c_str(), info) == 0 ? 0 : -errno;
}

int fs_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
               enum fuse_readdir_flags) {
  DIR* dir = ::opendir(real(path).c_str());
  if (!dir) return -errno;
  while (const dirent* entry = ::readdir(dir))
    fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  ::closedir(dir);
  return 0;
}

int fs_open(const char* path, struct fuse_file_info* info) {
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int fd = ::open(real(path).c_str(), O_RDONLY);
  if (fd < 0) return -errno;
  info->fh = static_cast<uint64_t>(fd);
  info->direct_io = 1;
  return 0;
}

int fs_read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* info) {
  if (path == g_bad_file && offset < g_bad_end && offset + static_cast<off_t>(size) > g_bad_start) {
    if (offset >= g_bad_start) return -EIO;
    size = static_cast<size_t>(g_bad_start - offset);
  }
  const ssize_t got = ::pread(static_cast<int>(info->fh), buffer, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int fs_release(const char*, struct fuse_file_info* info) {
  ::close(static_cast<int>(info->fh));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: eio_passthrough SOURCE_DIR MOUNTPOINT BAD_FILE BAD_START BAD_END\n");
    return 2;
  }
  g_source = argv[1];
  g_bad_file = std::string("/") + argv[3];
  g_bad_start = static_cast<off_t>(std::strtoll(argv[4], nullptr, 10));
  g_bad_end = static_cast<off_t>(std::strtoll(argv[5], nullptr, 10));
  static struct fuse_operations ops {};
  ops.getattr = fs_getattr;
  ops.readdir = fs_readdir;
  ops.open = fs_open;
  ops.read = fs_read;
  ops.release = fs_release;
  char foreground[] = "-f", single[] = "-s", option[] = "-o", read_only[] = "ro";
  char* fuse_argv[] = {argv[0], foreground, single, option, read_only, argv[2], nullptr};
  return fuse_main(6, fuse_argv, &ops, nullptr);
}
