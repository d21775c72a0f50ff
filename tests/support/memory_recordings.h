// MemoryRecordings: recordings held in memory, read through the session's RecordingFiles calls,
// for fuzz targets and tests that should not write a file per case.
//
//   test::MemoryRecordings recordings;
//   recordings.add("/recordings/rec_1.ts", bytes);   // borrowed: the bytes must outlive the reads
//   auto sink = run_extraction_session(request, cancel, make_sink, clock, recordings);
//   // recordings.open_descriptors() == 0: the reader closed every recording it opened
//
// A recording is a regular file of its bytes' size. The reader closes what it opens with
// close(2), so every open hands out a real descriptor (a duplicate of one on /dev/null) that
// stands for the recording; reads never touch it. A name that was not added does not exist
// (ENOENT).
//
// Threading: one reader at a time.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>

#include "extractor/recording_files.h"

namespace zelvan::test {

class MemoryRecordings final : public RecordingFiles {
 public:
  MemoryRecordings();
  ~MemoryRecordings() override;
  MemoryRecordings(const MemoryRecordings&) = delete;
  MemoryRecordings& operator=(const MemoryRecordings&) = delete;

  // Adds (or replaces) the recording at `path`.
  void add(const std::filesystem::path& path, std::span<const uint8_t> bytes);

  // Descriptors handed out that are still open.
  size_t open_descriptors() const;

  int open(const std::filesystem::path& path) const override;
  int fstat(int fd, struct stat* info) const override;
  int stat(const std::filesystem::path& path, struct stat* info) const override;
  ssize_t pread(int fd, void* into, size_t size, uint64_t offset) const override;

 private:
  const std::span<const uint8_t>* recording_at(int fd) const;

  int placeholder_ = -1;  // the descriptor every open duplicates
  std::map<std::string, std::span<const uint8_t>> recordings_;
  mutable std::map<int, std::string> opened_;  // by descriptor: the recording's name
  mutable std::set<int> handed_out_;
};

}  // namespace zelvan::test
