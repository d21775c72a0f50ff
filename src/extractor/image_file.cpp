#include "extractor/image_file.h"

#include <cerrno>
#include <cstring>

#include "common/os_error.h"

namespace zelvan {

Result<void> ImageFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) const {
  while (!bytes.empty()) {
    auto n = fd_.fs().pwrite(fd_.get(), bytes, offset);
    if (!n) return n.error_value();
    if (*n == 0) return os_error(EIO);  // a regular file never takes nothing
    bytes = bytes.subspan(*n);
    offset += *n;
  }
  // No write-back is started here: an image is filled in by copy after copy, a packet's hole at
  // a time, and a page written back early is written again for each hole filled in it later
  // (and the spill file is never to reach the device at all). The sync that finishes a file, or
  // the system's own write-back of pages left a while, writes each page once.
  return ok();
}

Result<void> ImageFile::read_at(uint64_t offset, std::span<uint8_t> into) const {
  while (!into.empty()) {
    auto n = fd_.fs().pread(fd_.get(), into, offset);
    if (!n) return n.error_value();
    if (*n == 0) {
      // Past the end: the file is shorter than its declared size only if something cut it.
      std::memset(into.data(), 0, into.size());
      return ok();
    }
    into = into.subspan(*n);
    offset += *n;
  }
  return ok();
}

}  // namespace zelvan
