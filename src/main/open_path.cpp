#include "main/open_path.h"

#include <gio/gio.h>

#include <cerrno>

#include "common/failure_codes.h"
#include "common/os_error.h"
#include "common/utf8_text.h"

namespace zelvan {

Result<void> open_path(const std::string& path) {
  // A path with a NUL cannot name a file.
  if (path.find('\0') != std::string::npos)
    return coded(os_error(EINVAL), failure_code::kOpenPath, path_text(path));
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autofree char* uri = g_file_get_uri(file);
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return ok();
  // The page words the usual causes itself: nothing there, no permission, no program for it.
  int number = 0;
  std::string_view code = failure_code::kOpenPath;
  if (error && error->domain == G_IO_ERROR) {
    if (error->code == G_IO_ERROR_NOT_FOUND) number = ENOENT;
    if (error->code == G_IO_ERROR_PERMISSION_DENIED) number = EACCES;
    if (error->code == G_IO_ERROR_NOT_SUPPORTED) code = failure_code::kNoOpener;
  }
  return coded(Error{error ? error->message : "cannot open " + path, number}, code, path_text(path));
}

}  // namespace zelvan
