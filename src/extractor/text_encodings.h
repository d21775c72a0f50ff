// Text decoders for broadcast record names, as the WHATWG Encoding Standard defines them.
//
// GLib's g_convert and iconv stop at, or skip, malformed input instead of replacing it the
// way the Encoding Standard does, so names are decoded by these small table-driven decoders.
// Every decoder returns UTF-8 text; malformed input becomes U+FFFD and never fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelvan {

// windows-1256: bytes below 0x80 are ASCII, the other 128 come from the standard's index
// (every byte maps to a character, so nothing is ever replaced).
std::string decode_windows_1256(std::span<const uint8_t> bytes);

// UTF-16 little- or big-endian. An unpaired surrogate, and an odd byte at the end, each give
// one U+FFFD; a high surrogate followed by a non-surrogate gives U+FFFD and then that unit.
std::string decode_utf16le(std::span<const uint8_t> bytes);
std::string decode_utf16be(std::span<const uint8_t> bytes);

// The Unicode White_Space property (25 code points).
bool is_white_space(char32_t c);

// The code point that starts at `pos` of valid UTF-8 text, and its length in bytes.
struct CodePoint {
  char32_t value;
  size_t length;
};
CodePoint code_point_at(std::string_view valid_utf8, size_t pos);

// Appends `c` as UTF-8.
void append_utf8(std::string& out, char32_t c);

// Valid UTF-8 text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view valid_utf8);

}  // namespace zelvan
