// The folder side of the output: creating and opening the folder that receives a file.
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
#include "common/unique_fd.h"

namespace zelvan {

// mkdir -p with permissions 0777 before the umask. Errors carry the errno of the failing mkdir:
// EEXIST when the path itself is a non-folder, ENOTDIR when one of its parents is.
[[nodiscard]] Result<void> create_folders(const std::filesystem::path& path);

// Opens `output_dir`/`levels[0]`/.../`levels[n-1]` as a folder. With `create`, missing levels
// (and the output folder with its parents) are made first. Each level must be a real folder: a
// symbolic link fails with ELOOP, anything else with EEXIST (the last level) or ENOTDIR (a level
// with more below it), the errors mkdir -p would give.
[[nodiscard]] Result<UniqueFd> open_folder(const std::filesystem::path& output_dir,
                                           std::span<const std::string> levels, bool create);

// Size of the regular file `name` in `folder`, or nothing (missing, a folder, a link, ...).
std::optional<uint64_t> regular_file_size(int folder_fd, const std::string& name);

}  // namespace zelvan
