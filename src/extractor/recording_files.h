// RecordingFiles: the file calls through which the session reaches the recordings, behind an
// interface so that tests can make reads fail at chosen offsets, the way a failing USB stick does,
// and the fuzz targets can keep the recordings in memory.
//
// Each call behaves as its system call: a descriptor, 0 or a byte count on success, -1 with errno
// set on failure. A short read is allowed anywhere (a failing stick returns the bytes before a bad
// sector, then fails at it).
//
// Threading: the real calls are stateless; a fake is used by one reader at a time.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace zelvan {

class RecordingFiles {
 public:
  virtual ~RecordingFiles() = default;
  // open(2) for reading, without waiting (O_RDONLY | O_NONBLOCK | O_CLOEXEC).
  virtual int open(const std::filesystem::path& path) const = 0;
  virtual int fstat(int fd, struct stat* info) const = 0;
  // stat(2) by name, following links.
  virtual int stat(const std::filesystem::path& path, struct stat* info) const = 0;
  // pread(2), repeated while it is interrupted.
  virtual ssize_t pread(int fd, void* into, size_t size, uint64_t offset) const = 0;
};

// ::open, ::fstat, ::stat and ::pread.
const RecordingFiles& real_recording_files();

}  // namespace zelvan
