/*
 * Turns windows-1256 and UTF-16 bytes into UTF-8, and strips white space from the ends of UTF-8
 * text. The decoders work out one code point at a time and hand it to append_utf8, which does all
 * the encoding. Trimming goes the other way: code_point_at reads a code point back and
 * is_white_space judges it. The functions share only constants, so they can be called in any
 * order.
 */
#include "extractor/text_encodings.h"

#include <array>

namespace zelvan {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Bytes 0x80 to 0xFF of windows-1256, from the Encoding Standard's index-windows-1256.
constexpr std::array<char16_t, 128> kWindows1256High = {
    0x20AC, 0x067E, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0679, 0x2039, 0x0152, 0x0686, 0x0698, 0x0688,  // 88
    0x06AF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x06A9, 0x2122, 0x0691, 0x203A, 0x0153, 0x200C, 0x200D, 0x06BA,  // 98
    0x00A0, 0x060C, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x06BE, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x00B9, 0x061B, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x061F,  // B8
    0x06C1, 0x0621, 0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0627,  // C0
    0x0628, 0x0629, 0x062A, 0x062B, 0x062C, 0x062D, 0x062E, 0x062F,  // C8
    0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x0636, 0x00D7,  // D0
    0x0637, 0x0638, 0x0639, 0x063A, 0x0640, 0x0641, 0x0642, 0x0643,  // D8
    0x00E0, 0x0644, 0x00E2, 0x0645, 0x0646, 0x0647, 0x0648, 0x00E7,  // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x0649, 0x064A, 0x00EE, 0x00EF,  // E8
    0x064B, 0x064C, 0x064D, 0x064E, 0x00F4, 0x064F, 0x0650, 0x00F7,  // F0
    0x0651, 0x00F9, 0x0652, 0x00FB, 0x00FC, 0x200E, 0x200F, 0x06D2,  // F8
};

std::string decode_utf16(std::span<const uint8_t> bytes, bool big_endian) {
  std::string out;
  // A two-byte unit becomes at most three bytes of UTF-8, and a pair's four stay four; only the
  // U+FFFD for an odd last byte can outgrow this.
  out.reserve(bytes.size() * 3 / 2);
  // The high surrogate waiting for its other half; 0 can mean none, because only 0xD800 to 0xDBFF
  // are stored here.
  char32_t lead_surrogate = 0;
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char32_t unit =
        big_endian ? (char32_t{bytes[i]} << 8) | bytes[i + 1] : (char32_t{bytes[i + 1]} << 8) | bytes[i];
    if (lead_surrogate != 0) {
      const char32_t lead = lead_surrogate;
      lead_surrogate = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Each half brings ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      // The unit that broke the pair is decoded on its own below.
      append_utf8(out, kReplacement);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // A dangling byte or high surrogate at the end is one error, hence one U+FFFD.
  if (lead_surrogate != 0 || i < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

}  // namespace

std::string decode_windows_1256(std::span<const uint8_t> bytes) {
  std::string out;
  // A first guess, not a bound: byte 0x80 becomes U+20AC, which takes three bytes.
  out.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{kWindows1256High[b - 0x80]});
  }
  return out;
}

std::string decode_utf16le(std::span<const uint8_t> bytes) { return decode_utf16(bytes, false); }
std::string decode_utf16be(std::span<const uint8_t> bytes) { return decode_utf16(bytes, true); }

bool is_white_space(char32_t c) {
  // Settles everything up to the space here, so control characters such as 0x00 and 0x1F do not
  // count.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Takes the length from the first byte alone and checks neither the bytes after it nor the end of
// the text, so `pos` must be where a whole code point starts. E2 82 AC gives 0x2000 | 0x80 | 0x2C
// = 0x20AC, length 3.
CodePoint code_point_at(std::string_view s, size_t pos) {
  const auto byte = [&](size_t k) { return char32_t{static_cast<uint8_t>(s[pos + k])}; };
  const char32_t b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  if (b0 < 0xE0) return {((b0 & 0x1F) << 6) | (byte(1) & 0x3F), 2};
  if (b0 < 0xF0) return {((b0 & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F), 3};
  return {((b0 & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F), 4};
}

// Picks the shortest form by range: 0x0627 becomes D8 A7. Surrogates are not refused here;
// decode_utf16 replaces unpaired ones before it calls this.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The result is a view into the text passed in and lives no longer than it. For text that is all
// white space, `begin` reaches the end, the second loop never runs and the view is empty.
std::string_view trim_white_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const CodePoint cp = code_point_at(s, begin);
    if (!is_white_space(cp.value)) break;
    begin += cp.length;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the first byte of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(code_point_at(s, start).value)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace zelvan
