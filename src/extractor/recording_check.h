// Recordings are regular files. A named pipe, a device or a folder chosen as a recording would
// have the reader wait for ever on a writer that never comes, or read something that is not a
// recording at all, so such a path is refused before the run with a text that names it.
#pragma once

#include <filesystem>
#include <vector>

#include "common/result.h"

namespace zelvan {

// "Cannot read \"<path>\": it is a named pipe, not a regular file" (or a folder, a device, a
// socket, "not a regular file" for anything else).
Error not_a_regular_file(const std::filesystem::path& path);

// The first recording that exists and is not a regular file, as not_a_regular_file's error. A
// recording that cannot be looked at (missing, no permission) passes: the run meets it in its
// turn and fails there with the system's text, after the recordings before it.
[[nodiscard]] Result<void> check_recordings(const std::vector<std::filesystem::path>& sources);

}  // namespace zelvan
