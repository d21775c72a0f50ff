// The share address as a QR code picture, for the share screen to show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace zelvan {

// The light border every drawing of a symbol leaves around it, in modules.
inline constexpr int kQrQuietZone = 4;

// The modules of a QR symbol, `width` a side, row by row, without the quiet zone.
struct QrModules {
  int width = 0;
  std::vector<bool> dark;
  bool is_dark(int row, int column) const {
    return dark[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column)];
  }
};

// `text` as a QR symbol: error-correction level M, never raised; the smallest version that holds
// it; case kept. Fails with "data too long" when the text does not fit a version 40 symbol.
[[nodiscard]] Result<QrModules> encode_qr_modules(std::string_view text);

// `text` as a QR code (error-correction level M, never raised; the smallest version that holds
// it) with a quiet zone of 4 modules, drawn as an RGBA PNG of at least 280 pixels a side in white
// and #1E1E1E, returned as "data:image/png;base64,..." . Fails with "data too long" when the text
// does not fit a version 40 symbol, or with the PNG encoder's error text.
//
// Threading: reentrant; the same text always gives the same answer.
[[nodiscard]] Result<std::string> generate_qr(std::string_view text);

}  // namespace zelvan
