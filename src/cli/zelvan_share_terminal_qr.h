// The share address as a QR code drawn with text, for zelvan-share.
//
// Two module rows per line, drawn with the Unicode half blocks. A block marks a light module, so
// on the usual light-on-dark terminal the code reads dark on light; with `colour` the light and
// dark are set explicitly with ANSI escapes, whatever the terminal's theme. A quiet zone of four
// modules surrounds the code. Error correction level M.
#pragma once

#include <string>

#include "common/result.h"

namespace zelvan {

[[nodiscard]] Result<std::string> draw_terminal_qr(const std::string& text, bool colour);

}  // namespace zelvan
