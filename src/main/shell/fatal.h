// A start-up failure the program cannot live with: one line on standard error, exit status 101,
// no window left open.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zelvan {

inline constexpr int kFatalExitStatus = 101;

[[noreturn]] inline void fatal_exit(std::string_view message) {
  std::fprintf(stderr, "zelvan-extractor: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(kFatalExitStatus);
}

}  // namespace zelvan
