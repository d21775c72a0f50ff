#include "main/event_name.h"

#include <string>

namespace zelvan {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    // Explicit ranges do not depend on the locale, and bytes of non-ASCII UTF-8 characters fall
    // outside them.
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

Result<void> check_event_name(std::string_view name) {
  if (is_valid_event_name(name)) return ok();
  return Error{"only alphanumeric, '-', '/', ':', '_' permitted for event names: " + std::string(name)};
}

}  // namespace zelvan
