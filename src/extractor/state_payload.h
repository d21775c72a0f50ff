// The byte format shared by the sealed files the engine keeps beside the output (a file's kept
// state and the folder's ledger): unsigned LEB128 varints, texts as a varint length and their
// bytes, and a cursor that reads them back.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace zelvan::state_payload {

inline void put_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

inline void put_text(std::string& out, std::string_view text) {
  put_varint(out, text.size());
  out.append(text);
}

// Reads a payload front to back; any read past the end or any value out of range makes it bad
// for good, and every later read then gives zero or nothing.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  uint64_t varint(uint64_t limit = UINT64_MAX) {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ >= bytes_.size()) return fail();
      const auto byte = static_cast<uint8_t>(bytes_[at_++]);
      if (shift == 63 && byte > 1) return fail();
      // Only the shortest form: every value has one encoding, so a state reads back as it was.
      if (shift > 0 && byte == 0) return fail();
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value > limit ? fail() : value;
    }
    return fail();
  }
  std::string_view take(uint64_t size) {
    if (bad_ || size > bytes_.size() - at_) return fail(), std::string_view();
    const std::string_view out = bytes_.substr(at_, size);
    at_ += size;
    return out;
  }
  std::string text(size_t limit) { return std::string(take(varint(limit))); }
  uint8_t byte() {
    if (at_ >= bytes_.size()) return static_cast<uint8_t>(fail());
    return static_cast<uint8_t>(bytes_[at_++]);
  }
  void raw(std::span<uint8_t> into) {
    const std::string_view bytes = take(into.size());
    if (!bad_) std::memcpy(into.data(), bytes.data(), into.size());
  }
  size_t left() const { return bytes_.size() - at_; }
  bool good() const { return !bad_; }
  uint64_t fail() {
    bad_ = true;
    at_ = bytes_.size();
    return 0;
  }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
  bool bad_ = false;
};

}  // namespace zelvan::state_payload
