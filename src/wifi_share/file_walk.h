// The recursive walk that collects the files of the listing page.
//
// Every regular file under the share root is listed, hidden ones too, except files named exactly
// ".DS_Store" and the files and folders the engine keeps in an output folder for its own use
// (is_engine_internal_name, extractor/output_folder_names.h). Symbolic links are followed, but only while their target stays inside the share
// root: a link leading out of the root is left out, and a link back to a folder that is being
// walked (a parent of the link) is not walked again, so the walk always ends. Folders and entries
// that cannot be read are skipped; a share root that cannot be read gives no files.
//
// Threading: reentrant; it reads the disk only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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
  // When its content last changed, in nanoseconds since the Unix epoch (likewise the link's
  // target); 0 when it cannot be read.
  int64_t modified_ns = 0;
};

// All files under `share_root`, sorted by `path` in ascending byte order.
std::vector<ListedFile> walk_share_root(const std::filesystem::path& share_root);

// The files under one folder below the root (`folder` as bytes relative to the root, no end "/";
// "" for the root), their paths still relative to the root; nullopt when that folder is not there
// (or is no folder, or lies outside the root), which one look at the disk tells.
std::optional<std::vector<ListedFile>> walk_share_folder(const std::filesystem::path& share_root,
                                                         const std::string& folder);

}  // namespace zelvan
