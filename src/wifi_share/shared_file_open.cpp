#include "wifi_share/shared_file_open.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "wifi_share/opened_path.h"
#include "wifi_share/path_containment.h"

namespace zelvan {
namespace {

using Outcome = std::variant<OpenedSharedFile, SharedFileRefusal>;

// O_NONBLOCK keeps an open of a pipe from waiting for a writer; it is taken off again once the
// descriptor is known to be a regular file.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

Outcome finish_regular(UniqueFd fd) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return SharedFileRefusal::kNotFound;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return OpenedSharedFile{std::move(fd), static_cast<uint64_t>(info.st_size)};
}

// What the fall-back needs to know about an openat2 failure.
enum class BeneathResult { kOpened, kMissing, kNeedsCheck };

BeneathResult open_beneath(int root_fd, const std::string& relative, UniqueFd& out) {
  open_how how{};
  how.flags = static_cast<uint64_t>(kReadFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0; attempt < 3; ++attempt) {
    long fd = ::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) {
      out.reset(static_cast<int>(fd));
      return BeneathResult::kOpened;
    }
    switch (errno) {
      case EAGAIN:  // a rename raced the lookup; the kernel asks for a retry
      case EINTR:
        continue;
      case EXDEV:   // a link leads out of the root, or is absolute
      case ENOSYS:  // no openat2 on this kernel
      case EPERM:   // openat2 filtered out by a sandbox
      case E2BIG:
        return BeneathResult::kNeedsCheck;
      default:
        return BeneathResult::kMissing;
    }
  }
  return BeneathResult::kNeedsCheck;
}

Outcome open_checked(int root_fd, const std::string& relative) {
  // The root as it is open here, so that the judgement and the lookup agree on what the root is.
  auto canonical_root = opened_file_path(root_fd);
  if (!canonical_root) return SharedFileRefusal::kOutsideRoot;
  UniqueFd handle(::openat(root_fd, relative.c_str(), O_PATH | O_CLOEXEC));
  if (!handle) return SharedFileRefusal::kNotFound;
  auto where = opened_file_path(handle.get());
  if (!where || !path_is_within(*where, *canonical_root)) return SharedFileRefusal::kOutsideRoot;
  struct stat judged {};
  if (::fstat(handle.get(), &judged) != 0 || !S_ISREG(judged.st_mode)) {
    return SharedFileRefusal::kNotFound;
  }
  // Reopening through the descriptor's own /proc entry reaches the very file that was judged.
  std::string self = "/proc/self/fd/" + std::to_string(handle.get());
  UniqueFd fd(::open(self.c_str(), kReadFlags));
  if (!fd) return SharedFileRefusal::kNotFound;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != judged.st_dev ||
      opened.st_ino != judged.st_ino) {
    return SharedFileRefusal::kOutsideRoot;
  }
  return finish_regular(std::move(fd));
}

}  // namespace

std::variant<OpenedSharedFile, SharedFileRefusal> open_shared_file(
    const std::filesystem::path& share_root, std::string_view relative_path) {
  if (relative_path.empty() || relative_path.front() == '/' ||
      relative_path.find('\0') != std::string_view::npos) {
    return SharedFileRefusal::kNotFound;
  }
  UniqueFd root_fd(::open(share_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return SharedFileRefusal::kNotFound;
  std::string relative(relative_path);
  UniqueFd fd;
  switch (open_beneath(root_fd.get(), relative, fd)) {
    case BeneathResult::kOpened:
      return finish_regular(std::move(fd));
    case BeneathResult::kMissing:
      return SharedFileRefusal::kNotFound;
    case BeneathResult::kNeedsCheck:
      break;
  }
  return open_checked(root_fd.get(), relative);
}

}  // namespace zelvan
