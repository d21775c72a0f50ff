/*
 * Forwards each call to the operating system, repeating open and pread when a signal interrupts
 * them, so callers never see EINTR from those two.
 */
#include "extractor/recording_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zelvan {
namespace {

class RealRecordingFiles final : public RecordingFiles {
 public:
  int open(const std::filesystem::path& path) const override {
    int fd;
    do {
      // Without O_NONBLOCK, opening a named pipe for reading would block until a writer appears.
      fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }
  int fstat(int fd, struct stat* info) const override { return ::fstat(fd, info); }
  int stat(const std::filesystem::path& path, struct stat* info) const override {
    return ::stat(path.c_str(), info);
  }
  ssize_t pread(int fd, void* into, size_t size, uint64_t offset) const override {
    ssize_t got;
    do {
      got = ::pread(fd, into, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
  }
};

}  // namespace

const RecordingFiles& real_recording_files() {
  // Built once on first use, even if several threads arrive together.
  static const RealRecordingFiles files;
  return files;
}

}  // namespace zelvan
