// The hash source of a Content-Security-Policy: "sha256-" and the Base64 of the text's SHA-256,
// which allows exactly that inline style or script and nothing else.
#pragma once

#include <string>
#include <string_view>

namespace zelvan {

std::string sha256_source(std::string_view text);

}  // namespace zelvan
