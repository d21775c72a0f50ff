// Percent-decoding of request targets and percent-encoding of links and file names.
#pragma once

#include <string>
#include <string_view>

namespace zelvan {

// Each "%" followed by two hexadecimal digits (either case) becomes the byte they give; every
// other byte, a lone or malformed "%" and "+" included, is kept. The bytes are then read as UTF-8
// with each ill-formed sequence replaced by U+FFFD. Decodes once: "%252F" gives "%2F".
std::string percent_decode(std::string_view text);

// The same decoding without the UTF-8 reading: the bytes exactly as encoded, for file names on
// disk, which need not be UTF-8.
std::string percent_decode_bytes(std::string_view text);

// Keeps ASCII letters, digits, ".", "-", "_" and "~"; every other byte, "/" included, becomes
// "%" and two upper-case hexadecimal digits. "Ä b/c.mp4" gives "%C3%84%20b%2Fc.mp4".
std::string percent_encode(std::string_view text);

}  // namespace zelvan
