/*
 * Keeps a random key in a file private to the user and makes it on first use. When the file does
 * not exist, a fresh key is written beside it, linked to the final name and read back through
 * read_key, so a new key passes the same checks as an old one.
 */
#include "logging/state_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/os_error.h"
#include "common/secret_bytes.h"
#include "common/unique_fd.h"
#include "logging/log_directory.h"

namespace zelvan {
namespace {

Result<StateKey> read_key(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return os_error(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  // The checks look at the opened descriptor, so they describe the very file that is read. Mode
  // 0600 passes; 0640 fails on its group bit.
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 ||
      info.st_size != static_cast<off_t>(sizeof(StateKey))) {
    return Error{"the state key " + path.string() + " is not the user's own 32-byte secret", EPERM};
  }
  StateKey key{};
  for (size_t done = 0; done < key.size();) {
    const ssize_t n = ::read(fd.get(), key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A short read goes round again; the end of the file before the key is full becomes EIO.
    if (n <= 0) return os_error(n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  return key;
}

}  // namespace

Result<StateKey> load_or_make_state_key(const std::filesystem::path& path) {
  // Only a missing file leads to a new key; one that exists but is refused is reported and never
  // replaced.
  if (auto key = read_key(path); key || key.error_value().os_error != ENOENT) return key;
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  (void)::chmod(path.parent_path().c_str(), 0700);
  StateKey key{};
  if (auto filled = fill_random(key); !filled) return filled.error_value();
  // Written whole under a name of its own, then linked into place: a second maker loses the
  // race cleanly and reads the winner's key.
  const std::filesystem::path fresh = path.string() + "-new-" + std::to_string(::getpid());
  UniqueFd fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return os_error(errno);
  bool written = ::write(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size());
  written = written && ::fsync(fd.get()) == 0;
  fd.reset();
  const bool linked = written && ::link(fresh.c_str(), path.c_str()) == 0;
  // Saved at once, because unlink may change errno.
  const int link_error = errno;
  (void)::unlink(fresh.c_str());
  if (!linked && (!written || link_error != EEXIST)) return os_error(written ? link_error : EIO);
  return read_key(path);
}

std::filesystem::path state_key_path() { return log_directory().parent_path() / "state-key"; }

}  // namespace zelvan
