/*
 * Checks the folder that log_directory_for picks for a given set of environment variables. Each
 * case holds its own small environment in a map, and the lookup callback answers from that map, so
 * the variables of the process running the test play no part.
 */
#include "logging/log_directory.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zelvan {
namespace {

struct DirCase {
  std::map<std::string, std::string> environment;
  const char* expected;
  const char* why;
};

TEST(LogDirectory, FollowsTheEnvironmentRule) {
  const DirCase cases[] = {
      {{{"XDG_STATE_HOME", "/state"}, {"HOME", "/home/u"}, {"TMPDIR", "/t"}},
       "/state/ZelvanExtractor/logs",
       "XDG_STATE_HOME comes first"},
      {{{"XDG_STATE_HOME", ""}, {"HOME", "/home/u"}},
       "/home/u/.local/state/ZelvanExtractor/logs",
       "an empty XDG_STATE_HOME counts as unset"},
      {{{"HOME", ""}, {"TMPDIR", "/t"}},
       ".local/state/ZelvanExtractor/logs",
       "a set HOME is used even when empty"},
      {{{"TMPDIR", "/t"}}, "/t/ZelvanExtractor/logs", "without HOME the temporary folder"},
      {{}, "/tmp/ZelvanExtractor/logs", "nothing set: /tmp"},
  };
  for (const auto& c : cases) {
    // Returning nullopt for a missing name and the text itself for an empty value keeps "unset"
    // apart from "set to nothing"; the HOME cases depend on that difference.
    const auto dir = log_directory_for([&](const char* name) -> std::optional<std::string> {
      auto it = c.environment.find(name);
      if (it == c.environment.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(dir, std::filesystem::path(c.expected)) << c.why;
  }
}

}  // namespace
}  // namespace zelvan
