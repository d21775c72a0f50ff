// The framing of a broadcast file record:
//
//   magic (6) | magic again (6, optional) | header (18) | name (name_len) | body (payload_size)
//
// The header is 2 reserved bytes, then name_len and payload_size as little-endian u64.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zelvan {

inline constexpr std::array<uint8_t, 6> kRecordMagic = {0xCA, 0xFE, 0xC0, 0xDE, 0xF0, 0x0D};
inline constexpr size_t kMagicSize = kRecordMagic.size();
inline constexpr size_t kHeaderSize = 18;
inline constexpr uint64_t kMaxNameLen = 1023;
// A payload of exactly 4 GiB is still valid.
inline constexpr uint64_t kMaxPayloadSize = uint64_t{1} << 32;

struct RecordHeader {
  uint64_t name_len = 0;
  uint64_t payload_size = 0;
};

// Reads the two sizes from the 18 header bytes.
RecordHeader read_record_header(std::span<const uint8_t, kHeaderSize> bytes);

// Why a header cannot be a real record's ("name_len out of range (0)", "payload_size too large
// (4294967297 bytes)"), or nothing for a valid header. The name length is judged first.
std::optional<std::string> header_rejection(const RecordHeader& header);

bool is_magic(std::span<const uint8_t> six_bytes);

// Where a completed name was cut off by the next record: the first position of a whole magic
// inside it, else (names of 3 bytes or more) the start of a 5-, 4- or 3-byte magic prefix that
// ends the name. Nothing when the name is whole.
std::optional<size_t> damaged_name_cut(std::span<const uint8_t> name);

}  // namespace zelvan
