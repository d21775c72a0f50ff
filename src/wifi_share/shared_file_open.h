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

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <variant>

#include "common/unique_fd.h"

namespace zelvan {

struct OpenedSharedFile {
  UniqueFd fd;  // open for reading, blocking mode
  uint64_t size = 0;
};

enum class SharedFileRefusal {
  kOutsideRoot,  // the path or a link on it leads out of the share root
  kNotFound,     // missing, unreadable, or not a regular file
};

// `relative_path` is taken relative to `share_root`; it must not be absolute.
std::variant<OpenedSharedFile, SharedFileRefusal> open_shared_file(
    const std::filesystem::path& share_root, std::string_view relative_path);

}  // namespace zelvan
