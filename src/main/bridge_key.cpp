/*
 * Makes the bridge key as Z85 text from random bytes, and compares an offered key with the
 * expected one.
 */
#include "main/bridge_key.h"

#include <array>
#include <cstdint>

#include "common/secret_bytes.h"
#include "main/z85.h"

namespace zelvan {

Result<std::string> make_bridge_key() {
  std::array<uint8_t, kBridgeKeyBytes> bytes{};
  if (auto filled = fill_random(bytes); !filled) return filled.error_value();
  // Z85 needs a length divisible by 4, which 16 is, so the result is dereferenced without a check.
  return *z85_encode(bytes);
}

bool bridge_key_matches(std::string_view expected, std::string_view offered) {
  return equal_in_constant_time(offered, expected);
}

}  // namespace zelvan
