// FailingRecordingFiles: the reader's file calls over real files, with reads that fail where a
// test says, the way a failing USB stick fails: a read that reaches a bad range returns the
// bytes before it, a read that starts inside one fails with EIO. It also counts the bytes read.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "extractor/recording_files.h"

namespace zelvan::test {

class FailingRecordingFiles final : public RecordingFiles {
 public:
  struct BadRange {
    std::string file_name;  // the recording's file name
    uint64_t start = 0;
    uint64_t end = 0;
    int failures = -1;  // reads that fail before the range reads again; -1: for ever
  };
  mutable std::vector<BadRange> bad;
  std::set<std::string> unopenable;  // file names whose open fails with EIO

  mutable uint64_t bytes_read = 0;
  mutable uint64_t failed_reads = 0;

  int open(const std::filesystem::path& path) const override {
    if (unopenable.contains(path.filename().string())) {
      errno = EIO;
      return -1;
    }
    const int fd = real_recording_files().open(path);
    if (fd >= 0) names_[fd] = path.filename().string();
    return fd;
  }
  int fstat(int fd, struct stat* info) const override { return real_recording_files().fstat(fd, info); }
  int stat(const std::filesystem::path& path, struct stat* info) const override {
    return real_recording_files().stat(path, info);
  }
  ssize_t pread(int fd, void* into, size_t size, uint64_t offset) const override {
    const std::string& name = names_[fd];
    uint64_t allowed = size;
    for (BadRange& range : bad) {
      if (range.file_name != name || range.failures == 0) continue;
      if (offset + size <= range.start || offset >= range.end) continue;
      if (offset >= range.start) {
        if (range.failures > 0) --range.failures;
        ++failed_reads;
        errno = EIO;
        return -1;
      }
      allowed = std::min<uint64_t>(allowed, range.start - offset);
    }
    const ssize_t got = real_recording_files().pread(fd, into, static_cast<size_t>(allowed), offset);
    if (got > 0) bytes_read += static_cast<uint64_t>(got);
    return got;
  }

 private:
  mutable std::map<int, std::string> names_;
};

}  // namespace zelvan::test
