// Builds the bytes of broadcast file records for tests and benchmarks.
//
// A record is: the 6-byte magic, optionally the magic a second time, an 18-byte header
// (2 reserved bytes, name_len and payload_size as little-endian u64), the name and the body.
// The header fields default to the real sizes of `name` and `body`; override them to build
// lying headers (a name_len that runs into the next record, an impossible payload_size).
//
//   RecordSpec layout = record_spec("photo.jpg", std::string(5000, 'x'));
//   layout.name_len = 40;  // a header that lies about the name
//   std::string bytes = record_bytes(layout);
//
// (Designated initialisers that leave members out trip GCC 12's -Wmissing-field-initializers,
// hence record_spec.)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvan::test {

// CA FE C0 DE F0 0D.
inline constexpr std::string_view kRecordMagicBytes{"\xCA\xFE\xC0\xDE\xF0\x0D", 6};

struct RecordSpec {
  std::string name;                       // the name bytes exactly as broadcast
  std::string body;                       // the body bytes that follow the name
  std::optional<uint64_t> name_len;       // header value; defaults to name.size()
  std::optional<uint64_t> payload_size;   // header value; defaults to body.size()
  bool second_magic = false;              // repeat the magic before the header
  std::array<uint8_t, 2> reserved{0, 0};  // the two uninterpreted header bytes
};

// The 18 header bytes alone.
std::string header_bytes(uint64_t name_len, uint64_t payload_size, std::array<uint8_t, 2> reserved = {0, 0});

// Magic (twice if asked), header, name and body, exactly as given: nothing is cut or padded to
// match an overridden name_len or payload_size.
std::string record_bytes(const RecordSpec& layout);

// An honest record's layout, to adjust before building.
RecordSpec record_spec(std::string_view name, std::string_view body);

// Shorthand for an honest record.
std::string record_bytes(std::string_view name, std::string_view body);

}  // namespace zelvan::test
