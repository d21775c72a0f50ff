// How a fuzz target says that an input broke a promise. The failure goes to standard error and
// abort() ends the process, so libFuzzer keeps the input as a crash and a corpus replay fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zelvan::fuzz {

[[noreturn]] inline void broken_promise(std::string_view promise, std::string_view detail) {
  std::fprintf(stderr, "\nBROKEN PROMISE: %.*s\n%.*s\n", static_cast<int>(promise.size()), promise.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// `detail` is only built when the promise is broken.
#define FUZZ_REQUIRE(condition, detail)                                   \
  do {                                                                    \
    if (!(condition)) ::zelvan::fuzz::broken_promise(#condition, detail); \
  } while (0)

// Bytes shown readably in a failure: printable ASCII as it is, everything else as \xNN.
inline std::string escaped(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      out += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

}  // namespace zelvan::fuzz
