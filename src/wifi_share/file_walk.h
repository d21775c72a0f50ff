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
  // The path relative to the share root, components joined by "/", as UTF-8 text to show (bytes
  // that are not valid UTF-8 replaced by U+FFFD; a backslash stays a character of its name).
  std::string path;
  // The same path as the bytes on disk: what a link carries, so that every listed name, valid
  // UTF-8 or not, leads back to its file.
  std::string raw_path;
  // The file's size; for a symbolic link, that of the file it leads to. 0 when it cannot be read.
  uint64_t size = 0;
};

// All files under `share_root`, sorted by `path` in ascending byte order.
std::vector<ListedFile> walk_share_root(const std::filesystem::path& share_root);

}  // namespace zelvan
