// Secrets: random bytes from the kernel, and comparing a secret with an offered text without
// giving away, by the time taken, where the two differ.
//
// Threading: no shared state; callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/result.h"

namespace zelvan {

// Fills `bytes` from getrandom (an interrupted call is repeated); fails with the system's text.
[[nodiscard]] Result<void> fill_random(std::span<uint8_t> bytes);

// True when the texts are equal. Every byte of `offered` is looked at whatever happens; a
// differing length is folded into the answer rather than returned early.
bool equal_in_constant_time(std::string_view offered, std::string_view secret);

}  // namespace zelvan
