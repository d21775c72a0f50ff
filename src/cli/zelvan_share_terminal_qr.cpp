#include "cli/zelvan_share_terminal_qr.h"

#include <qrencode.h>

#include <memory>

namespace zelvan {
namespace {

constexpr int kQuietZone = 4;

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

Result<std::string> draw_terminal_qr(const std::string& text, bool colour) {
  // Version 0: the smallest that holds the text. No case folding: the token is case-exact.
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code) return Error{"the address does not fit in a QR code"};

  const int modules = code->width;
  const int side = modules + 2 * kQuietZone;
  auto dark = [&](int row, int column) {
    row -= kQuietZone;
    column -= kQuietZone;
    if (row < 0 || column < 0 || row >= modules || column >= modules) return false;
    return (code->data[row * modules + column] & 1) != 0;
  };

  std::string drawing;
  for (int row = 0; row < side; row += 2) {
    if (colour) drawing += "\x1b[97;40m";  // bright white blocks on black
    for (int column = 0; column < side; ++column) {
      const bool upper_light = !dark(row, column);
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
