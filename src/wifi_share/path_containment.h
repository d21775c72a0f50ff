// Whether a resolved path lies inside a folder.
#pragma once

#include <string_view>

namespace zelvan {

// True when `resolved` is `folder` itself or lies below it. Both must be canonical absolute paths
// (no ".", "..", links or repeated "/"), as realpath(3) and /proc/self/fd give them; the test is
// then on whole components, so "/srv/share-old" is not inside "/srv/share".
inline bool path_is_within(std::string_view resolved, std::string_view folder) {
  if (folder == "/") return resolved.starts_with('/');
  if (!resolved.starts_with(folder)) return false;
  return resolved.size() == folder.size() || resolved[folder.size()] == '/';
}

}  // namespace zelvan
