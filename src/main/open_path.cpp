#include "main/open_path.h"

#include <gio/gio.h>

#include <cerrno>

#include "common/os_error.h"

namespace zelvan {

Result<void> open_path(const std::string& path) {
  // A path with a NUL cannot name a file.
  if (path.find('\0') != std::string::npos) return os_error(EINVAL);
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autofree char* uri = g_file_get_uri(file);
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return ok();
  return Error{error ? error->message : "cannot open " + path};
}

}  // namespace zelvan
