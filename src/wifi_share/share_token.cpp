/*
 * Turns three random bytes into a six-digit token and checks given texts against it.
 */
#include "wifi_share/share_token.h"

#include <array>
#include <cstdint>

#include "common/secret_bytes.h"
#include "wifi_share/share_start_failure.h"

namespace zelvan {

Result<std::string> make_share_token() {
  std::array<uint8_t, 3> bytes{};
  if (auto filled = fill_random(bytes); !filled) return share_random_source_unreadable(filled.error_value());
  // The first byte gives the two leading digits: bytes 0x00, 0xf3, 0xa9 become "00f3a9".
  return share_token_text(static_cast<uint32_t>(bytes[0]) << 16 |
                          static_cast<uint32_t>(bytes[1]) << 8 | bytes[2]);
}

std::string share_token_text(uint32_t number) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(6, '0');
  // Fills from the last digit back, four bits a turn; higher bits are ignored, so 0x1000001 gives
  // "000001".
  for (int i = 5; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[number & 0xF];
    number >>= 4;
  }
  return text;
}

bool share_token_matches(std::string_view given, std::string_view token) {
  // An empty token would open the share to everyone; it never matches.
  return equal_in_constant_time(given, token) && !token.empty();
}

}  // namespace zelvan
