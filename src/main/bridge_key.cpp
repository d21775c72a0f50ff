#include "main/bridge_key.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "common/os_error.h"
#include "main/z85.h"

namespace zelvan {

Result<std::string> make_bridge_key() {
  std::array<uint8_t, kBridgeKeyBytes> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    filled += static_cast<size_t>(got);
  }
  return *z85_encode(bytes);
}

bool bridge_key_matches(std::string_view expected, std::string_view offered) {
  if (expected.size() != offered.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>(expected[i] ^ offered[i]);
  }
  return difference == 0;
}

}  // namespace zelvan
