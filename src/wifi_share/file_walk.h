// The recursive walk that collects the files of the listing page.
//
// Every regular file under the share root is listed, hidden ones too, except files named exactly
// ".DS_Store". Symbolic links are followed, but only while their target stays inside the share
// root: a link leading out of the root is left out, and a link back to a folder that is being
// walked (a parent of the link) is not walked again, so the walk always ends. Folders and entries
// that cannot be read are skipped; a share root that cannot be read gives no files.
//
// Threading: reentrant; it reads the disk only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvan {

struct ListedFile {
  // The path relative to the share root, components joined by "/", as UTF-8 text (bytes that are
  // not valid UTF-8 replaced by U+FFFD, backslashes turned into "/").
  std::string path;
  // The size the directory entry reports; for a symbolic link that is the link's own size. 0 when
  // it cannot be read.
  uint64_t size = 0;
};

// All files under `share_root`, sorted by `path` in ascending byte order.
std::vector<ListedFile> walk_share_root(const std::filesystem::path& share_root);

}  // namespace zelvan
