// The part file that a file is assembled in: written and read back at any offset. Offsets never
// written read back as zeros (the file is sparse), which is why every read is paired with a
// PlacementMap that says which bytes are real.
#pragma once

#include <cstdint>
#include <span>

#include "common/result.h"
#include "extractor/output_fs.h"

namespace zelvan {

class ImageFile {
 public:
  ImageFile() = default;
  explicit ImageFile(FsFd fd) : fd_(std::move(fd)) {}

  bool is_open() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }

  // Every byte, or the errno of the failing call (a short write on a full disk included).
  [[nodiscard]] Result<void> write_at(uint64_t offset, std::span<const uint8_t> bytes) const;
  [[nodiscard]] Result<void> read_at(uint64_t offset, std::span<uint8_t> into) const;
  // fsync, repeated while it is interrupted.
  [[nodiscard]] Result<void> sync() const { return fd_.fs().sync(fd_.get()); }
  // The file gets this length (holes where nothing was written).
  [[nodiscard]] Result<void> truncate(uint64_t size) const { return fd_.fs().truncate(fd_.get(), size); }
  void close() { fd_.reset(); }

 private:
  FsFd fd_;
};

}  // namespace zelvan
