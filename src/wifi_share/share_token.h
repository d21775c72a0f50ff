// The share's access token: six lower-case hexadecimal digits, the form of a 24-bit number
// (62377 gives "00f3a9"). It is the key to the share, so it comes from the operating system's
// random source and is compared in constant time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zelvan {

// A new token from getrandom(2). Fails only when the system has no random source to offer, with
// share_random_source_unreadable (share_start_failure.h).
[[nodiscard]] Result<std::string> make_share_token();

// The hexadecimal form of the low 24 bits of `number`, zero-padded to six digits.
std::string share_token_text(uint32_t number);

// True when `given` equals `token`. The time taken depends only on the lengths, never on where
// the texts differ, so a guesser learns nothing from how quickly a wrong token is refused.
bool share_token_matches(std::string_view given, std::string_view token);

}  // namespace zelvan
