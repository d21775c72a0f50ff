// Where the session logs and report copies live: ".../ZelvanExtractor/logs" under the user's
// state directory, worked out anew each time from the environment.
//
//   1. XDG_STATE_HOME, when set and not empty;
//   2. else HOME + "/.local/state", when HOME is set;
//   3. else TMPDIR (or "/tmp" when unset).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zelvan {

// Looks up one environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

std::filesystem::path log_directory_for(const EnvironmentLookup& environment);

// The rule over the process environment.
std::filesystem::path log_directory();

}  // namespace zelvan
