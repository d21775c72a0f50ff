// The share address as a QR code picture, for the share screen to show.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace zelvan {

// `text` as a QR code (error-correction level M, never raised; the smallest version that holds
// it) with a quiet zone of 4 modules, drawn as an RGBA PNG of at least 280 pixels a side in white
// and #1E1E1E, returned as "data:image/png;base64,..." . Fails with "data too long" when the text
// does not fit a version 40 symbol, or with the PNG encoder's error text.
//
// Threading: reentrant; the same text always gives the same answer.
[[nodiscard]] Result<std::string> generate_qr(std::string_view text);

}  // namespace zelvan
