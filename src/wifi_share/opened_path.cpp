#include "wifi_share/opened_path.h"

#include <unistd.h>

#include <climits>

namespace zelvan {

std::optional<std::string> opened_file_path(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[PATH_MAX + 1];
  ssize_t length = ::readlink(link.c_str(), target, PATH_MAX);
  if (length <= 0 || target[0] != '/') return std::nullopt;
  std::string path(target, static_cast<std::size_t>(length));
  // The kernel marks a removed file with this suffix; its former place proves nothing.
  if (path.ends_with(" (deleted)")) return std::nullopt;
  return path;
}

}  // namespace zelvan
