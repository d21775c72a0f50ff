#include "main/open_path.h"

#include <glib.h>
#include <spawn.h>
#include <sys/types.h>

#include <cerrno>

#include "common/os_error.h"

extern char** environ;

namespace zelvan {

Result<void> open_path(const std::string& path) {
  // A path with a NUL cannot be passed to a program as one argument.
  if (path.find('\0') != std::string::npos) return os_error(EINVAL);
  std::string program = kOpenerProgram;
  std::string argument = path;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  // posix_spawnp reports a failed exec (a missing program) as its own result, with the errno.
  const int status = posix_spawnp(&child, kOpenerProgram, nullptr, nullptr, argv, environ);
  if (status != 0) return os_error(status);
  g_child_watch_add(child, [](GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }, nullptr);
  return ok();
}

}  // namespace zelvan
