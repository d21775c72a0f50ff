// The folder side of the output: creating and opening the folder that receives a file, through
// the output's file system (output_fs.h).
//
// Folder levels below the output folder are created and opened one at a time relative to their
// parent, never following a symbolic link, and the file is then created, renamed and measured
// relative to the opened folder. A link that someone placed inside the output folder (or swapped
// in while a file was written) therefore cannot send a broadcast's bytes anywhere outside it.
// The output folder itself is the user's choice and may be, or lie below, a link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "extractor/output_fs.h"

namespace zelvan {

// mkdir -p with permissions 0777 before the umask. Errors carry the errno of the failing mkdir:
// EEXIST when the path itself is a non-folder, ENOTDIR when one of its parents is.
[[nodiscard]] Result<void> create_folders(const OutputFs& fs, const std::filesystem::path& path);

// Opens `output_dir`/`levels[0]`/.../`levels[n-1]` as a folder. With `create`, missing levels
// (and the output folder with its parents) are made first. Each level must be a real folder: a
// symbolic link fails with ELOOP, anything else with EEXIST (the last level) or ENOTDIR (a level
// with more below it), the errors mkdir -p would give.
[[nodiscard]] Result<FsFd> open_folder(const OutputFs& fs, const std::filesystem::path& output_dir,
                                       std::span<const std::string> levels, bool create);

// Which file an open descriptor or a name is: the same device and inode.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A part file created new in `folder_fd`, open for reading and writing, and the name it got.
struct NewFile {
  FsFd fd;
  std::string name;
  FileIdentity identity;
};

// Creates `name` in `folder_fd` as a new, empty regular file. Whatever is at the name (a part
// file of an earlier run, or a link, a hard link, a FIFO or an empty folder that someone put
// there) is removed first, and the file is opened with O_CREAT | O_EXCL | O_NOFOLLOW |
// O_NONBLOCK: no byte can go through a link to a file elsewhere, and opening never waits for a
// FIFO's other end. When something at the name cannot be removed (a folder with files in it),
// the name gets "~1" ... "~7" in front instead, so that a planted thing never ends the run.
[[nodiscard]] Result<NewFile> create_new_file(const OutputFs& fs, int folder_fd, const std::string& name);

// Opens again, for reading and writing, the file this run created as `name`; fails with ESTALE
// when something else is at the name now.
[[nodiscard]] Result<FsFd> reopen_own_file(const OutputFs& fs, int folder_fd, const std::string& name,
                                           const FileIdentity& identity);

// What is at `name` in `folder`, without following a link: a folder, something else, nothing.
enum class EntryKind { none, folder, other };
EntryKind entry_kind(const OutputFs& fs, int folder_fd, const std::string& name);

// Size of the regular file `name` in `folder`, or nothing (missing, a folder, a link, ...).
std::optional<uint64_t> regular_file_size(const OutputFs& fs, int folder_fd, const std::string& name);

}  // namespace zelvan
