// Where an open file really is: the canonical path the kernel keeps for an open descriptor.
#pragma once

#include <optional>
#include <string>

namespace zelvan {

// The canonical absolute path of the file open as `fd`, read from /proc/self/fd; nullopt when
// /proc is not there or the file has been removed. Judging containment by the open descriptor
// rather than by a path leaves no moment in which a swapped-in link could change the answer.
std::optional<std::string> opened_file_path(int fd);

}  // namespace zelvan
