// Opening a file of the share for reading, without ever leaving the share root.
//
// The path is resolved by the kernel beneath an open descriptor of the root (openat2 with
// RESOLVE_BENEATH), so no link, whether there from the start or swapped in while the request runs,
// can lead outside. Links the kernel will not resolve that way (absolute ones, or any link on a
// kernel without openat2) are opened without I/O rights first (O_PATH), judged by where the open
// file really is, and only then reopened for reading; when that cannot be proved the answer is a
// refusal, never the file. Nothing but regular files is opened for reading, so a pipe or a device
// in the folder can neither block the request nor be touched.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <variant>

#include "common/unique_fd.h"

namespace zelvan {

struct OpenedSharedFile {
  UniqueFd fd;  // open for reading, blocking mode
  uint64_t size = 0;
  timespec modified{};  // the file's last change of content
  uint64_t inode = 0;
};

enum class SharedFileRefusal {
  kOutsideRoot,  // the path or a link on it leads out of the share root
  kNotFound,     // missing, unreadable, or neither a regular file nor a folder
  kFolder,       // a folder, not a file (open_shared_file only)
};

// `relative_path` is taken relative to `share_root`; it must not be absolute. One lookup: a name
// that is not there is known from a single open.
std::variant<OpenedSharedFile, SharedFileRefusal> open_shared_file(const std::filesystem::path& share_root,
                                                                   std::string_view relative_path);

// The same for a folder below the root ("" for the root itself), opened for reading its entries;
// refused with kNotFound when it is missing or no folder.
std::variant<UniqueFd, SharedFileRefusal> open_shared_folder(const std::filesystem::path& share_root,
                                                             std::string_view relative_path);

}  // namespace zelvan
