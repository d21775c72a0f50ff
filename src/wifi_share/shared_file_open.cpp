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

enum class Wanted { kFile, kFolder };

// O_NONBLOCK keeps an open of a pipe from waiting for a writer; it is taken off again once the
// descriptor is known to be a regular file.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

int flags_for(Wanted wanted) { return wanted == Wanted::kFolder ? kReadFlags | O_DIRECTORY : kReadFlags; }

// What the fall-back needs to know about an openat2 failure.
enum class BeneathResult { kOpened, kMissing, kNeedsCheck };

BeneathResult open_beneath(int root_fd, const std::string& relative, int flags, UniqueFd& out) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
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

// An open descriptor, checked to be what was wanted; or why not.
std::variant<UniqueFd, SharedFileRefusal> checked_kind(UniqueFd fd, Wanted wanted, struct stat& info) {
  if (::fstat(fd.get(), &info) != 0) return SharedFileRefusal::kNotFound;
  if (wanted == Wanted::kFolder) {
    if (!S_ISDIR(info.st_mode)) return SharedFileRefusal::kNotFound;
    return fd;
  }
  if (S_ISDIR(info.st_mode)) return SharedFileRefusal::kFolder;
  if (!S_ISREG(info.st_mode)) return SharedFileRefusal::kNotFound;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// For a path the kernel will not resolve beneath the root: opened without I/O rights, judged by
// where it really is, and reopened through its own /proc entry, which reaches the very file that
// was judged.
std::variant<UniqueFd, SharedFileRefusal> open_checked(int root_fd, const std::string& relative,
                                                       Wanted wanted) {
  // The root as it is open here, so that the judgement and the lookup agree on what the root is.
  auto canonical_root = opened_file_path(root_fd);
  if (!canonical_root) return SharedFileRefusal::kOutsideRoot;
  UniqueFd handle(::openat(root_fd, relative.c_str(), O_PATH | O_CLOEXEC));
  if (!handle) return SharedFileRefusal::kNotFound;
  auto where = opened_file_path(handle.get());
  if (!where || !path_is_within(*where, *canonical_root)) return SharedFileRefusal::kOutsideRoot;
  struct stat judged {};
  if (::fstat(handle.get(), &judged) != 0) return SharedFileRefusal::kNotFound;
  if (S_ISDIR(judged.st_mode) && wanted == Wanted::kFile) return SharedFileRefusal::kFolder;
  if (!(wanted == Wanted::kFolder ? S_ISDIR(judged.st_mode) : S_ISREG(judged.st_mode))) {
    return SharedFileRefusal::kNotFound;
  }
  std::string self = "/proc/self/fd/" + std::to_string(handle.get());
  UniqueFd fd(::open(self.c_str(), flags_for(wanted)));
  if (!fd) return SharedFileRefusal::kNotFound;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != judged.st_dev || opened.st_ino != judged.st_ino) {
    return SharedFileRefusal::kOutsideRoot;
  }
  return fd;
}

std::variant<UniqueFd, SharedFileRefusal> open_shared(const std::filesystem::path& share_root,
                                                      std::string_view relative_path, Wanted wanted,
                                                      struct stat& info) {
  if (relative_path.front() == '/' || relative_path.find('\0') != std::string_view::npos) {
    return SharedFileRefusal::kNotFound;
  }
  UniqueFd root_fd(::open(share_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return SharedFileRefusal::kNotFound;
  std::string relative(relative_path);
  UniqueFd fd;
  switch (open_beneath(root_fd.get(), relative, flags_for(wanted), fd)) {
    case BeneathResult::kOpened:
      return checked_kind(std::move(fd), wanted, info);
    case BeneathResult::kMissing:
      // A folder opened as a file fails with ENOTDIR only on a path through a file; a file opened
      // as a folder fails with ENOTDIR, which is a plain "not found" here.
      return SharedFileRefusal::kNotFound;
    case BeneathResult::kNeedsCheck:
      break;
  }
  auto checked = open_checked(root_fd.get(), relative, wanted);
  if (auto* opened = std::get_if<UniqueFd>(&checked)) return checked_kind(std::move(*opened), wanted, info);
  return checked;
}

}  // namespace

std::variant<OpenedSharedFile, SharedFileRefusal> open_shared_file(const std::filesystem::path& share_root,
                                                                   std::string_view relative_path) {
  if (relative_path.empty()) return SharedFileRefusal::kNotFound;
  struct stat info {};
  auto opened = open_shared(share_root, relative_path, Wanted::kFile, info);
  if (auto* refused = std::get_if<SharedFileRefusal>(&opened)) return *refused;
  return OpenedSharedFile{std::move(std::get<UniqueFd>(opened)), static_cast<uint64_t>(info.st_size),
                          info.st_mtim, static_cast<uint64_t>(info.st_ino)};
}

std::variant<UniqueFd, SharedFileRefusal> open_shared_folder(const std::filesystem::path& share_root,
                                                             std::string_view relative_path) {
  if (relative_path.empty()) relative_path = ".";
  struct stat info {};
  return open_shared(share_root, relative_path, Wanted::kFolder, info);
}

}  // namespace zelvan
