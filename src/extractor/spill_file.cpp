#include "extractor/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/os_error.h"

namespace zelvan {

Result<void> SpillFile::open(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files (vfat on a USB stick): a name, removed at once.
    const std::filesystem::path named = folder / (".zelvan-waiting-runs." + std::to_string(::getpid()));
    // Whatever is at the name is not ours (a run's own copy is removed as soon as it is made).
    (void)::unlink(named.c_str());
    fd = ::open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return os_error(errno);
    (void)::unlink(named.c_str());
  }
  file_ = ImageFile(UniqueFd(fd));
  return ok();
}

Result<uint64_t> SpillFile::append(const std::filesystem::path& folder,
                                   std::span<const uint8_t> bytes) {
  if (!file_.is_open()) {
    if (auto opened = open(folder); !opened) return opened.error_value();
  }
  const uint64_t at = size_;
  if (auto written = file_.write_at(at, bytes); !written) return written.error_value();
  size_ += bytes.size();
  return at;
}

Result<void> SpillFile::read(uint64_t at, std::span<uint8_t> into) const {
  return file_.read_at(at, into);
}

}  // namespace zelvan
