/*
 * Answers open, stat, fstat and pread from byte spans held by name, with failures given as -1 and
 * errno like the system calls. An open duplicates one descriptor and notes which name the new
 * number stands for; fstat and pread go back from number to name to bytes. The caller closes that
 * number directly, so nothing here hears of it and the kernel is asked whether it is still open.
 */
#include "memory_recordings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zelvan::test {
namespace {

void describe(std::span<const uint8_t> bytes, struct stat* info) {
  *info = {};
  info->st_mode = S_IFREG | 0444;
  info->st_nlink = 1;
  info->st_size = static_cast<off_t>(bytes.size());
}

}  // namespace

MemoryRecordings::MemoryRecordings() : placeholder_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
  if (placeholder_ < 0) throw std::runtime_error("cannot open /dev/null");
}

MemoryRecordings::~MemoryRecordings() { ::close(placeholder_); }

void MemoryRecordings::add(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  recordings_[path.string()] = bytes;
}

size_t MemoryRecordings::open_descriptors() const {
  return static_cast<size_t>(std::count_if(handed_out_.begin(), handed_out_.end(),
                                           [](int fd) { return ::fcntl(fd, F_GETFD) != -1; }));
}

int MemoryRecordings::open(const std::filesystem::path& path) const {
  if (!recordings_.contains(path.string())) {
    errno = ENOENT;
    return -1;
  }
  const int fd = ::fcntl(placeholder_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The kernel can give out a closed number again; assigning replaces the name left from its
  // earlier use, and the set still counts the number once.
  opened_[fd] = path.string();
  handed_out_.insert(fd);
  return fd;
}

const std::span<const uint8_t>* MemoryRecordings::recording_at(int fd) const {
  const auto name = opened_.find(fd);
  // An entry outlives its descriptor, so the fcntl check is what turns a read after close into
  // EBADF.
  if (name == opened_.end() || ::fcntl(fd, F_GETFD) == -1) return nullptr;
  return &recordings_.at(name->second);
}

int MemoryRecordings::fstat(int fd, struct stat* info) const {
  const std::span<const uint8_t>* bytes = recording_at(fd);
  if (bytes == nullptr) {
    errno = EBADF;
    return -1;
  }
  describe(*bytes, info);
  return 0;
}

int MemoryRecordings::stat(const std::filesystem::path& path, struct stat* info) const {
  const auto found = recordings_.find(path.string());
  if (found == recordings_.end()) {
    errno = ENOENT;
    return -1;
  }
  describe(found->second, info);
  return 0;
}

ssize_t MemoryRecordings::pread(int fd, void* into, size_t size, uint64_t offset) const {
  const std::span<const uint8_t>* bytes = recording_at(fd);
  if (bytes == nullptr) {
    errno = EBADF;
    return -1;
  }
  // Returning here also keeps the subtraction below from wrapping. Of 10 bytes, a read of 8 at
  // offset 6 gets 4.
  if (offset >= bytes->size()) return 0;
  const size_t got = std::min<uint64_t>(size, bytes->size() - offset);
  std::memcpy(into, bytes->data() + offset, got);
  return static_cast<ssize_t>(got);
}

}  // namespace zelvan::test
