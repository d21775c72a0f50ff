// Turning a record's name bytes into text.
//
// Broadcast names are usually UTF-8, but some arrive as UTF-16LE after an FF FE mark, padded
// with 00 bytes, or in windows-1256. The decoder tries the plausible readings and keeps the one
// that looks most like a Persian or Latin file name (name_score).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelvan {

// The name as UTF-8 text (may still hold control characters; the output store sanitises it).
//  - 4 bytes or more beginning FF FE (FE FF): the rest as UTF-16LE (UTF-16BE), a last odd byte
//    ignored, without trailing U+0000 characters, trimmed of white space. The mark is looked at
//    before anything else: a UTF-16 name holds 00 bytes that are halves of its characters.
//  - otherwise the bytes are split at 00 bytes; the valid UTF-8 pieces, trimmed, compete; when
//    none is valid, each piece competes as lossy UTF-8 and as decoded by its byte-order mark
//    (windows-1256 without one). The best score wins, the later candidate on a tie.
std::string decode_record_name(std::span<const uint8_t> name);

// +10 per Arabic-script character (U+0600..U+06FF, U+FB50..U+FDFF), +1 per printable ASCII
// character, -20 per control character or U+FFFD, 0 for anything else. `text` is valid UTF-8.
int32_t name_score(std::string_view text);

}  // namespace zelvan
