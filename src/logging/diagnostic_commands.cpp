#include "logging/diagnostic_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/os_error.h"
#include "common/unique_fd.h"
#include "common/utf8_text.h"
#include "logging/diagnostic_recorder.h"
#include "logging/log_directory.h"

namespace zelvan {

Result<std::string> get_diagnostic_log_dir() {
  const std::filesystem::path dir = log_directory();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return os_error(ec.value());
  return path_text(dir);
}

Result<std::optional<std::string>> read_last_diagnostic_report(const std::filesystem::path& output_dir) {
  const std::filesystem::path path = output_dir / kReportFileName;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::optional<std::string>{};
  // Only a regular file is read: a named pipe or a device under the report's name must not block
  // the command or pour endless bytes into memory (a folder fails at the read, "Is a directory").
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return os_error(EINVAL);
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return os_error(errno);
  std::string text;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  if (!is_valid_utf8(text)) return Error{"stream did not contain valid UTF-8"};
  return std::optional<std::string>{std::move(text)};
}

}  // namespace zelvan
