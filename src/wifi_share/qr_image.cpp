/*
 * Turns a text into a QR code, either as a grid of modules or as a PNG picture in a data URI. The
 * picture takes the same grid, draws it scaled up into an RGBA buffer, compresses that in memory
 * and writes it as Base64. A failure in encoding or compression comes back as an Error with a
 * short text. Objects of the C libraries are held by unique_ptrs with matching deleters, so early
 * returns free them too.
 */
#include "wifi_share/qr_image.h"

#include <glib.h>
#include <qrencode.h>
#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace zelvan {
namespace {

constexpr int kMinimumPicture = 280;
constexpr uint8_t kDark = 30;  // #1E1E1E

struct QrCodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
// For the PNG buffer, which libspng allocates with malloc and leaves to the caller to free.
struct MallocFree {
  void operator()(void* memory) const { std::free(memory); }
};

// Picks the library call by content: empty, without a NUL byte, or with one. Each passes version
// 0, the smallest symbol that fits, and error correction level M.
Result<std::unique_ptr<QRcode, QrCodeFree>> encode_symbol(std::string_view text) {
  // Cleared because errno is read after a failure; a value left by an earlier call could be taken
  // for this one's reason.
  errno = 0;
  QRcode* code = nullptr;
  if (text.empty()) {
    // The string interface refuses an empty text; a symbol without segments is still valid.
    std::unique_ptr<QRinput, decltype(&QRinput_free)> input(QRinput_new2(0, QR_ECLEVEL_M), &QRinput_free);
    if (input) code = QRcode_encodeInput(input.get());
  } else if (text.find('\0') == std::string_view::npos) {
    // Lets the library mix numeric, alphanumeric and byte segments; case-sensitive, so that
    // lower-case letters stay as they are.
    std::string terminated(text);
    // The copy adds the NUL that the library needs and a string_view need not have.
    code = QRcode_encodeString(terminated.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  } else {
    // The string interface stops at a NUL byte; such a text goes in as one byte segment.
    code = QRcode_encodeData(static_cast<int>(text.size()),
                             reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M);
  }
  if (code == nullptr) {
    if (errno == ERANGE) return Error{"data too long"};
    if (errno == ENOMEM) return Error{"out of memory"};
    return Error{"invalid character"};
  }
  return std::unique_ptr<QRcode, QrCodeFree>(code);
}

}  // namespace

Result<QrModules> encode_qr_modules(std::string_view text) {
  auto symbol = encode_symbol(text);
  if (!symbol) return Error{symbol.error()};
  const QRcode& code = **symbol;
  QrModules modules{code.width, std::vector<bool>(static_cast<size_t>(code.width) * code.width)};
  // The library keeps one byte per module, row by row; its lowest bit says dark, the others tell
  // the module's role. The bits are copied because the symbol is freed on return.
  for (size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = (code.data[i] & 1) != 0;
  return modules;
}

namespace {

// Grey-level drawing and the RGBA conversion in one pass: dark modules become #1E1E1E, all else
// (the quiet zone included) opaque white.
std::vector<uint8_t> draw_rgba(const QrModules& code, int scale, int side) {
  // Filling with 255 makes each pixel opaque white at once, so only dark modules need drawing.
  std::vector<uint8_t> pixels(static_cast<std::size_t>(side) * side * 4, 255);
  for (int y = 0; y < code.width; ++y) {
    for (int x = 0; x < code.width; ++x) {
      if (!code.is_dark(y, x)) continue;
      for (int dy = 0; dy < scale; ++dy) {
        // The index of the first pixel of this picture row; the quiet zone shifts it down here and
        // to the right below. The factor 4 comes later, for the bytes of a pixel.
        std::size_t row = static_cast<std::size_t>((kQrQuietZone + y) * scale + dy) * side;
        for (int dx = 0; dx < scale; ++dx) {
          uint8_t* pixel = &pixels[(row + (kQrQuietZone + x) * scale + dx) * 4];
          // The fourth byte, alpha, keeps its 255.
          pixel[0] = pixel[1] = pixel[2] = kDark;
        }
      }
    }
  }
  return pixels;
}

Result<std::string> encode_png(const std::vector<uint8_t>& rgba, int side) {
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return Error{"out of memory"};
  // Set before encoding so that the library collects the PNG in memory. Each later step runs only
  // while `error` is 0, so the first failure is the one reported.
  int error = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{};
  header.width = static_cast<uint32_t>(side);
  header.height = static_cast<uint32_t>(side);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  header.interlace_method = SPNG_INTERLACE_NONE;
  if (error == 0) error = spng_set_ihdr(ctx.get(), &header);
  if (error == 0) {
    // SPNG_FMT_PNG says the pixels are laid out as the header states, so `rgba` must hold exactly
    // side * side * 4 bytes. Finalizing writes the closing chunk, without which the PNG is
    // incomplete.
    error = spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  }
  if (error != 0) return Error{spng_strerror(error)};
  std::size_t length = 0;
  std::unique_ptr<void, MallocFree> png(spng_get_png_buffer(ctx.get(), &length, &error));
  if (!png) return Error{spng_strerror(error != 0 ? error : SPNG_EINTERNAL)};
  return std::string(static_cast<const char*>(png.get()), length);
}

}  // namespace

Result<std::string> generate_qr(std::string_view text) {
  auto code = encode_qr_modules(text);
  if (!code) return Error{code.error()};
  // The quiet zone counts on both sides.
  const int modules = code->width + 2 * kQrQuietZone;
  // Rounded up so that the side reaches kMinimumPicture: 29 modules give (280 + 28) / 29 = 10 and
  // a side of 290. The whole-number scale gives all modules the same size, with sharp edges.
  const int scale = std::max(1, (kMinimumPicture + modules - 1) / modules);
  const int side = scale * modules;

  auto png = encode_png(draw_rgba(*code, scale, side), side);
  if (!png) return Error{png.error()};
  std::unique_ptr<gchar, decltype(&g_free)> base64(
      g_base64_encode(reinterpret_cast<const guchar*>(png->data()), png->size()), &g_free);
  return "data:image/png;base64," + std::string(base64.get());
}

}  // namespace zelvan
