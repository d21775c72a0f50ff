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
    fd = ::open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return os_error(errno);
    (void)::unlink(named.c_str());
  }
  fd_ = UniqueFd(fd);
  return ok();
}

Result<uint64_t> SpillFile::append(const std::filesystem::path& folder,
                                   std::span<const uint8_t> bytes) {
  if (!fd_) {
    if (auto opened = open(folder); !opened) return opened.error_value();
  }
  const uint64_t at = size_;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(size_ + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return os_error(EIO);
    done += static_cast<size_t>(n);
  }
  size_ += bytes.size();
  return at;
}

Result<void> SpillFile::read(uint64_t at, std::span<uint8_t> into) const {
  size_t done = 0;
  while (done < into.size()) {
    const ssize_t n = ::pread(fd_.get(), into.data() + done, into.size() - done,
                              static_cast<off_t>(at + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return os_error(EIO);  // never shorter than what was appended
    done += static_cast<size_t>(n);
  }
  return ok();
}

}  // namespace zelvan
