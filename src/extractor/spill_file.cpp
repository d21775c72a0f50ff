/*
 * Keeps byte runs end to end in a file created on the first append.
 */
#include "extractor/spill_file.h"

namespace zelvan {

Result<uint64_t> SpillFile::append(std::span<const uint8_t> bytes) {
  if (!file_.is_open()) {
    auto made = fs_.create_unnamed(folder_);
    if (!made) return made.error_value();
    file_ = ImageFile(std::move(*made));
  }
  const uint64_t at = size_;
  if (auto written = file_.write_at(at, bytes); !written) return written.error_value();
  // Grows only once the write succeeded, so the next append reuses a failed one's offset.
  size_ += bytes.size();
  return at;
}

Result<void> SpillFile::read(uint64_t at, std::span<uint8_t> into) const { return file_.read_at(at, into); }

}  // namespace zelvan
