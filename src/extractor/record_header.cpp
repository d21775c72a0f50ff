/*
 * Decodes and judges the framing of a record from bytes the caller has already gathered; no state
 * is kept between calls.
 */
#include "extractor/record_header.h"

#include <algorithm>
#include <cstring>

namespace zelvan {

RecordHeader read_record_header(std::span<const uint8_t, kHeaderSize> bytes) {
  const auto le64 = [&](size_t at) {
    uint64_t value = 0;
    // Each byte is widened to 64 bits before the shift, since shifts of 32 or more would overflow
    // an int; assembling by bytes also works for any alignment and host byte order.
    for (size_t i = 0; i < 8; ++i) value |= uint64_t{bytes[at + i]} << (8 * i);
    return value;
  };
  return {le64(2), le64(10)};
}

std::optional<std::string> header_rejection(const RecordHeader& header) {
  if (header.name_len == 0 || header.name_len > kMaxNameLen) {
    return "name_len out of range (" + std::to_string(header.name_len) + ")";
  }
  if (header.payload_size > kMaxPayloadSize) {
    return "payload_size too large (" + std::to_string(header.payload_size) + " bytes)";
  }
  return std::nullopt;
}

bool is_magic(std::span<const uint8_t> six_bytes) {
  return six_bytes.size() == kMagicSize &&
         std::memcmp(six_bytes.data(), kRecordMagic.data(), kMagicSize) == 0;
}

std::optional<size_t> damaged_name_cut(std::span<const uint8_t> name) {
  const size_t n = name.size();
  if (n >= kMagicSize) {
    const auto found = std::search(name.begin(), name.end(), kRecordMagic.begin(), kRecordMagic.end());
    if (found != name.end()) return static_cast<size_t>(found - name.begin());
  }
  if (n >= 3) {
    // A 10-byte name ending in CA FE C0 matches at k = 3 and is cut at 7. Stopping at 3 leaves a
    // one- or two-byte match in the name.
    for (size_t k = std::min<size_t>(n, 5); k >= 3; --k) {
      if (std::memcmp(name.data() + (n - k), kRecordMagic.data(), k) == 0) return n - k;
    }
  }
  return std::nullopt;
}

}  // namespace zelvan
