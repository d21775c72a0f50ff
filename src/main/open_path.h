// open_path: shows a file or folder with the desktop's default application for its type.
//
// GIO picks the application the way the desktop's file manager does (the user's and the
// system's mimeapps.list, then the applications that declare the type) and starts it with the
// path as one argument, no shell in between; the started application inherits standard input,
// output and error. Returns as soon as it has been started: the program never waits for it, and
// GIO reaps it, so started applications never pile up as zombies. Nothing outside GLib is
// needed, so the package does not depend on an opener program.
//
// Threading: any thread (it blocks while GIO reads the file's type and starts the application,
// so the command table runs it on a worker).
#pragma once

#include <string>

#include "common/result.h"

namespace zelvan {

// Fails with GIO's text when the path cannot be shown: it does not exist ("Error when getting
// information for file …"), or no application handles its type ("Failed to find default
// application for content type ‘inode/directory’"), or the application cannot be started.
[[nodiscard]] Result<void> open_path(const std::string& path);

}  // namespace zelvan
