/*
 * Draws a text as a QR code from half-block characters, pairing two module rows into each line of
 * output, and returns an error if the text cannot be encoded.
 */
#include "cli/zelvan_share_terminal_qr.h"

#include "wifi_share/qr_image.h"

namespace zelvan {

Result<std::string> draw_terminal_qr(const std::string& text, bool colour) {
  const auto code = encode_qr_modules(text);
  if (!code) return Error{"the address does not fit in a QR code"};

  const int modules = code->width;
  const int side = modules + 2 * kQrQuietZone;
  // Takes coordinates of the drawing, quiet zone included; whatever falls outside the code counts
  // as light.
  auto dark = [&](int row, int column) {
    row -= kQrQuietZone;
    column -= kQrQuietZone;
    if (row < 0 || column < 0 || row >= modules || column >= modules) return false;
    return code->is_dark(row, column);
  };

  std::string drawing;
  for (int row = 0; row < side; row += 2) {
    if (colour) drawing += "\x1b[97;40m";  // bright white blocks on black
    for (int column = 0; column < side; ++column) {
      const bool upper_light = !dark(row, column);
      // A code 21 modules wide gives 29 rows, so row 28 has no partner and its lower half stays
      // background.
      const bool lower_light = row + 1 < side ? !dark(row + 1, column) : false;
      if (upper_light && lower_light) {
        drawing += "\u2588";
      } else if (upper_light) {
        drawing += "\u2580";
      } else if (lower_light) {
        drawing += "\u2584";
      } else {
        drawing += ' ';
      }
    }
    if (colour) drawing += "\x1b[0m";
    drawing += '\n';
  }
  return drawing;
}

}  // namespace zelvan
