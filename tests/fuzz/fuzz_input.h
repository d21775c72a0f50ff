// Reading a fuzz input as fields: bytes past the end read as 0, so every input, however short,
// means something and mutations that shorten it still reach the code behind the fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelvan::fuzz {

class InputFields {
 public:
  InputFields(const uint8_t* data, size_t size) : bytes_(data, size) {}

  uint8_t byte() { return pos_ < bytes_.size() ? bytes_[pos_++] : (++pos_, 0); }
  uint16_t u16() {
    const uint16_t low = byte();
    return static_cast<uint16_t>(low | (byte() << 8));
  }
  // Everything not read yet.
  std::span<const uint8_t> rest() const {
    return pos_ < bytes_.size() ? bytes_.subspan(pos_) : std::span<const uint8_t>();
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// A few hundred characters around the first place where two texts differ, for a failure.
inline std::string first_difference(std::string_view a, std::string_view b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const size_t from = at > 200 ? at - 200 : 0;
  return "first difference at " + std::to_string(at) + ":\n--- one:\n" + std::string(a.substr(from, 600)) +
         "\n--- other:\n" + std::string(b.substr(from, 600));
}

// splitmix64: run lengths and other choices that follow from the input alone.
class DerivedRandom {
 public:
  explicit DerivedRandom(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

}  // namespace zelvan::fuzz
