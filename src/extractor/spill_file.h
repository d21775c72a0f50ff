// SpillFile: where runs that cannot be placed yet wait for later copies, on disk rather than in
// memory. An unnamed file in the output folder (O_TMPFILE, or a name removed at once where the
// file system lacks it), so that nothing is left behind, even after a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.h"
#include "common/unique_fd.h"
#include "extractor/image_file.h"

namespace zelvan {

class SpillFile {
 public:
  SpillFile() = default;
  // An existing file of `size` bytes read as one (the waiting runs an earlier run kept).
  static SpillFile reading(UniqueFd fd, uint64_t size) {
    SpillFile file;
    file.file_ = ImageFile(std::move(fd));
    file.size_ = size;
    return file;
  }
  // Appends the bytes; returns where they start.
  [[nodiscard]] Result<uint64_t> append(const std::filesystem::path& folder,
                                        std::span<const uint8_t> bytes);
  [[nodiscard]] Result<void> read(uint64_t at, std::span<uint8_t> into) const;

 private:
  [[nodiscard]] Result<void> open(const std::filesystem::path& folder);

  ImageFile file_;
  uint64_t size_ = 0;
};

}  // namespace zelvan
