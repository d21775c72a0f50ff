// SpillFile: where runs that cannot be placed yet wait for later copies, on disk rather than in
// memory. An unnamed file in the output folder (O_TMPFILE, or a name removed at once where the
// file system lacks it), so that nothing is left behind, even after a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.h"
#include "extractor/image_file.h"

namespace zelvan {

class SpillFile {
 public:
  // Made in `folder` (through `fs`) when the first bytes come.
  SpillFile(std::filesystem::path folder, const OutputFs& fs) : folder_(std::move(folder)), fs_(fs) {}

  // Appends the bytes; returns where they start.
  [[nodiscard]] Result<uint64_t> append(std::span<const uint8_t> bytes);
  [[nodiscard]] Result<void> read(uint64_t at, std::span<uint8_t> into) const;

 private:
  std::filesystem::path folder_;
  const OutputFs& fs_;
  ImageFile file_;
  uint64_t size_ = 0;
};

}  // namespace zelvan
