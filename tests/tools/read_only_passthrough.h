// The calls of a read-only FUSE passthrough over a source folder that do not depend on what it
// does to reads: attributes, listing, opening for reading and closing. A tool sets
// `passthrough::source` and gives its own read to run().
#pragma once

#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace passthrough {

inline std::string source;  // the folder shown

inline std::string real(const char* path) { return source + path; }

inline int getattr(const char* path, struct stat* info, struct fuse_file_info*) {
  return ::lstat(real(path).c_str(), info) == 0 ? 0 : -errno;
}

inline int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
                   enum fuse_readdir_flags) {
  DIR* dir = ::opendir(real(path).c_str());
  if (!dir) return -errno;
  while (const dirent* entry = ::readdir(dir))
    fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  ::closedir(dir);
  return 0;
}

// Opens the source file for reading; `info->fh` is its descriptor.
inline int open(const char* path, struct fuse_file_info* info) {
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int fd = ::open(real(path).c_str(), O_RDONLY);
  if (fd < 0) return -errno;
  info->fh = static_cast<uint64_t>(fd);
  return 0;
}

inline int release(const char*, struct fuse_file_info* info) {
  ::close(static_cast<int>(info->fh));
  return 0;
}

// Runs the file system at `mount_point` with these calls and `read`, in the foreground, single
// threaded, read only, until the mount is taken away (fusermount3 -u). `open_more` may set more
// of a file's open flags (its caching) after it is opened.
inline int run(char* program, char* mount_point,
               int (*read)(const char*, char*, size_t, off_t, struct fuse_file_info*),
               void (*open_more)(struct fuse_file_info*) = nullptr) {
  static void (*more)(struct fuse_file_info*) = nullptr;
  more = open_more;
  static struct fuse_operations ops {};
  ops.getattr = getattr;
  ops.readdir = readdir;
  ops.open = [](const char* path, struct fuse_file_info* info) {
    const int opened = open(path, info);
    if (opened == 0 && more) more(info);
    return opened;
  };
  ops.read = read;
  ops.release = release;
  char foreground[] = "-f", single[] = "-s", option[] = "-o", read_only[] = "ro";
  char* fuse_argv[] = {program, foreground, single, option, read_only, mount_point, nullptr};
  return fuse_main(6, fuse_argv, &ops, nullptr);
}

}  // namespace passthrough
