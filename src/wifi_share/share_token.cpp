#include "wifi_share/share_token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "common/os_error.h"

namespace zelvan {

Result<std::string> make_share_token() {
  unsigned char bytes[3];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    filled += static_cast<std::size_t>(got);
  }
  return share_token_text(static_cast<uint32_t>(bytes[0]) << 16 |
                          static_cast<uint32_t>(bytes[1]) << 8 | bytes[2]);
}

std::string share_token_text(uint32_t number) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(6, '0');
  for (int i = 5; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[number & 0xF];
    number >>= 4;
  }
  return text;
}

bool share_token_matches(std::string_view given, std::string_view token) {
  // Walk the whole of `given` whatever happens; a differing length is folded into the result
  // rather than returned early.
  unsigned difference = given.size() == token.size() ? 0U : 1U;
  for (std::size_t i = 0; i < given.size(); ++i) {
    unsigned char expected = token.empty() ? 0 : static_cast<unsigned char>(token[i % token.size()]);
    difference |= static_cast<unsigned>(static_cast<unsigned char>(given[i]) ^ expected);
  }
  // Keep the compiler from turning the loop into an early exit.
  volatile unsigned sink = difference;
  // An empty token would open the share to everyone; it never matches.
  return sink == 0U && !token.empty();
}

}  // namespace zelvan
