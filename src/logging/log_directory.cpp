/*
 * Keeps the choice of directory apart from the process environment, so that it can be worked out
 * from any lookup. Nothing is created or checked here.
 */
#include "logging/log_directory.h"

#include <cstdlib>

namespace zelvan {

std::filesystem::path log_directory_for(const EnvironmentLookup& environment) {
  std::filesystem::path base;
  if (auto state = environment("XDG_STATE_HOME"); state && !state->empty()) {
    base = *state;
  } else if (auto home = environment("HOME")) {
    base = std::filesystem::path(*home) / ".local" / "state";
  } else if (auto tmp = environment("TMPDIR")) {
    base = *tmp;
  } else {
    base = "/tmp";
  }
  // With only HOME=/home/me set, the result is /home/me/.local/state/ZelvanExtractor/logs.
  return base / "ZelvanExtractor" / "logs";
}

std::filesystem::path log_directory() {
  return log_directory_for([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace zelvan
