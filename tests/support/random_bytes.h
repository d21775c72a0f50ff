// Bytes that look like compressed file content (no repeats a test could trip over), the same
// for the same seed.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace zelvan::test {

inline std::string random_bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

}  // namespace zelvan::test
