// Z85 (ZeroMQ base-85): 4 bytes become 5 printable characters, big-endian, from an alphabet with
// no quotes, backslash or blanks, so the text can sit inside a script or a JSON string as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zelvan {

// Empty when the length is not a multiple of 4 (Z85 has no padding).
std::optional<std::string> z85_encode(std::span<const uint8_t> bytes);

}  // namespace zelvan
