#include "common/os_error.h"

#include <cstring>

namespace zelvan {

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not point into the buffer.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_name(int error_number) {
  if (error_number == 0) return {};
  const char* name = strerrorname_np(error_number);
  return name != nullptr ? std::string(name) : std::string();
}

Error os_error(int error_number) { return Error{os_error_text(error_number), error_number}; }

}  // namespace zelvan
