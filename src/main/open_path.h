// open_path: hands a file or folder to the desktop's opener program.
//
// Starts "xdg-open" (found on the search path) with the path as its one and only argument, no
// shell in between; the child inherits standard input, output and error. Returns as soon as the
// child exists: the program never waits for it or looks at its status, but a GLib child watch on
// the default main context collects it when it ends, so openers never pile up as zombies.
//
// Threading: any thread.
#pragma once

#include <string>

#include "common/result.h"

namespace zelvan {

inline constexpr const char* kOpenerProgram = "xdg-open";

// Fails with the operating system's text when the opener cannot be started
// ("No such file or directory (os error 2)" when it is not installed).
[[nodiscard]] Result<void> open_path(const std::string& path);

}  // namespace zelvan
