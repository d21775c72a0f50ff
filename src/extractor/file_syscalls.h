// The two system calls through which output bytes reach the device, replaceable so that tests
// can cause the failures a real disk rarely shows (an fsync the file system refuses, an
// interrupted fsync).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace zelvan {

struct FileSyscalls {
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*fsync)(int fd);
};

// The real ::write and ::fsync.
const FileSyscalls& real_file_syscalls();

}  // namespace zelvan
