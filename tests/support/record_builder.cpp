/*
 * Puts records together byte by byte, with the header's lengths taken from the spec when set and
 * from the real strings otherwise. The string_view overload goes through record_spec, so honest
 * and altered records share one path.
 */
#include "record_builder.h"

namespace zelvan::test {
namespace {

void append_le64(std::string& out, uint64_t value) {
  // Lowest byte first whatever the host's byte order: 0x0102 gives 02 01 and six zeros.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string header_bytes(uint64_t name_len, uint64_t payload_size, std::array<uint8_t, 2> reserved) {
  std::string out;
  out.reserve(18);
  out.push_back(static_cast<char>(reserved[0]));
  out.push_back(static_cast<char>(reserved[1]));
  append_le64(out, name_len);
  append_le64(out, payload_size);
  return out;
}

std::string record_bytes(const RecordSpec& layout) {
  std::string out;
  // Room for two 6-byte magics and the header.
  out.reserve(12 + 18 + layout.name.size() + layout.body.size());
  out.append(kRecordMagicBytes);
  if (layout.second_magic) out.append(kRecordMagicBytes);
  // An override of 0 counts as set and is written as 0.
  out += header_bytes(layout.name_len.value_or(layout.name.size()),
                      layout.payload_size.value_or(layout.body.size()), layout.reserved);
  out += layout.name;
  out += layout.body;
  return out;
}

RecordSpec record_spec(std::string_view name, std::string_view body) {
  RecordSpec layout;
  layout.name = std::string(name);
  layout.body = std::string(body);
  return layout;
}

std::string record_bytes(std::string_view name, std::string_view body) {
  return record_bytes(record_spec(name, body));
}

}  // namespace zelvan::test
