// The per-run bridge key: 16 bytes from the kernel's random source, as 20 Z85 characters. Only the
// program's own page receives it, and every invocation must carry it.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace zelvan {

inline constexpr size_t kBridgeKeyBytes = 16;

// Fails with the operating-system error text when the random source cannot be read.
[[nodiscard]] Result<std::string> make_bridge_key();

// Compares in time independent of where the texts differ, so a page cannot guess the key
// character by character.
bool bridge_key_matches(std::string_view expected, std::string_view offered);

}  // namespace zelvan
