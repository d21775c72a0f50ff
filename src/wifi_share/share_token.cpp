/*
 * Makes and compares share tokens: six random bytes are packed into one number, which is then
 * written out as fixed-width hexadecimal text.
 */
#include "wifi_share/share_token.h"

#include <array>
#include <cstdint>

#include "common/secret_bytes.h"
#include "wifi_share/share_start_failure.h"

namespace zelvan {

Result<std::string> make_share_token() {
  std::array<uint8_t, 6> bytes{};
  if (auto filled = fill_random(bytes); !filled) return share_random_source_unreadable(filled.error_value());
  uint64_t number = 0;
  for (const uint8_t byte : bytes) number = number << 8 | byte;
  return share_token_text(number);
}

std::string share_token_text(uint64_t number) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(12, '0');
  // Fills from the right, lowest four bits first: 62377 is 0xf3a9, so '9' lands at index 11 and
  // 'f' at index 8.
  for (int i = 11; i >= 0; --i) {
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
