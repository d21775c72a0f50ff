// The share's access token: twelve lower-case hexadecimal digits, the form of a 48-bit number
// (62377 gives "00000000f3a9"). It is the key to the share, so it comes from the operating
// system's random source and is compared in constant time.
//
// Why 48 bits: anyone on the home network can ask, and the guess limit (token_guess_limit.h)
// lets each address try about 180 tokens an hour. Even 254 addresses (a whole /24 network)
// trying for a week make 7.7 million guesses, a chance of 3 in 10^8 against 2^48 tokens; and
// the server's whole rate (some 12,000 requests a second) for a week, were there no limit,
// would still hit with a chance of 3 in 10^5. Even the longest address with twelve digits
// ("http://255.255.255.255:8084/?t=" and the token, 43 characters) stays a version-3 QR code of
// 29 modules, as the six digits of old gave: a phone reads it at a glance.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zelvan {

// A new token from getrandom(2). Fails only when the system has no random source to offer, with
// share_random_source_unreadable (share_start_failure.h).
[[nodiscard]] Result<std::string> make_share_token();

// The hexadecimal form of the low 48 bits of `number`, zero-padded to twelve digits.
std::string share_token_text(uint64_t number);

// True when `given` equals `token`. The time taken depends only on the lengths, never on where
// the texts differ, so a guesser learns nothing from how quickly a wrong token is refused.
bool share_token_matches(std::string_view given, std::string_view token);

}  // namespace zelvan
