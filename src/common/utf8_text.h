// UTF-8 text helpers shared by every subsystem.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelvan {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD the way the WHATWG
// Encoding Standard's UTF-8 decoder does it (one U+FFFD per maximal subpart). Valid text comes
// back as it is.
std::string lossy_utf8(std::string_view bytes);

// A path as text: its bytes, with anything that is not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace zelvan
