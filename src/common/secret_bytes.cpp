/*
 * Fills buffers with random bytes from the kernel and compares a secret without stopping at the
 * first mismatch.
 */
#include "common/secret_bytes.h"

#include <sys/random.h>

#include <cerrno>

#include "common/os_error.h"

namespace zelvan {

Result<void> fill_random(std::span<uint8_t> bytes) {
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // getrandom may deliver fewer bytes than asked, so the loop continues behind those already
    // filled.
    filled += static_cast<size_t>(got);
  }
  return ok();
}

bool equal_in_constant_time(std::string_view offered, std::string_view secret) {
  // Without this, "abab" would match the secret "ab", which the loop repeats.
  unsigned difference = offered.size() == secret.size() ? 0U : 1U;
  for (size_t i = 0; i < offered.size(); ++i) {
    // An empty secret must not reach the modulo, a division by zero.
    const unsigned char expected = secret.empty() ? 0 : static_cast<unsigned char>(secret[i % secret.size()]);
    difference |= static_cast<unsigned>(static_cast<unsigned char>(offered[i]) ^ expected);
  }
  // Keeps the compiler from turning the loop into an early exit.
  volatile unsigned sink = difference;
  return sink == 0U;
}

}  // namespace zelvan
