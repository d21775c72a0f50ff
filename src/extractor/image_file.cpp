#include "extractor/image_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/os_error.h"

namespace zelvan {

Result<void> ImageFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) const {
  const uint8_t* data = bytes.data();
  size_t size = bytes.size();
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_.get(), data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return os_error(EIO);  // a regular file never takes nothing
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  // Start writing back without waiting, so that the sync that finishes the file waits only
  // for the last pieces.
  (void)::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return ok();
}

Result<void> ImageFile::read_at(uint64_t offset, std::span<uint8_t> into) const {
  uint8_t* data = into.data();
  size_t size = into.size();
  while (size > 0) {
    const ssize_t n = ::pread(fd_.get(), data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) {
      // Past the end: the file is shorter than its declared size only if something cut it.
      std::memset(data, 0, size);
      return ok();
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return ok();
}

Result<void> ImageFile::sync(const FileSyscalls& calls) const {
  while (calls.fsync(fd_.get()) != 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return ok();
}

}  // namespace zelvan
