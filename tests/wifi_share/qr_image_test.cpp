// The QR picture of the share address, read back both as a picture (size, colours, error-correction
// level) and by an independent QR decoder (zbarimg).
#include "wifi_share/qr_image.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "support/file_bytes.h"
#include "support/scratch_dir.h"

namespace zelvan {
namespace {

constexpr std::string_view kPrefix = "data:image/png;base64,";

// Text without the PNG prefix gives an empty string, which then fails to decode as a picture. The
// length is passed on explicitly because PNG data contains NUL bytes.
std::string png_bytes(const std::string& data_url) {
  if (!data_url.starts_with(kPrefix)) return {};
  gsize length = 0;
  std::unique_ptr<guchar, decltype(&g_free)> bytes(
      g_base64_decode(data_url.c_str() + kPrefix.size(), &length), &g_free);
  return std::string(reinterpret_cast<const char*>(bytes.get()), length);
}

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  spng_ihdr header{};
  std::vector<uint8_t> rgba;

  // Pixels lie row by row, 4 bytes each: in a 290-pixel-wide picture, (1, 2) starts at byte (2 *
  // 290 + 1) * 4 = 2324. Coordinates must lie inside the picture.
  const uint8_t* pixel(uint32_t x, uint32_t y) const { return &rgba[(y * width + x) * 4]; }
  // Looks at the red byte alone, which is 30 for dark grey and 255 for white. The colour test
  // below checks all four channels.
  bool dark(uint32_t x, uint32_t y) const { return pixel(x, y)[0] == 30; }
};

// The context needs its input buffer before it can give the header, and the decoded size before
// the pixels can be read. Pixels are converted to RGBA whatever the file holds, so the header is
// kept for checking the file's real bit depth and colour type.
std::optional<Picture> decode_png(const std::string& png) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  Picture picture;
  std::size_t size = 0;
  if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0 ||
      spng_get_ihdr(ctx.get(), &picture.header) != 0 ||
      spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) {
    return std::nullopt;
  }
  picture.width = picture.header.width;
  picture.height = picture.header.height;
  picture.rgba.resize(size);
  if (spng_decode_image(ctx.get(), picture.rgba.data(), size, SPNG_FMT_RGBA8, 0) != 0) {
    return std::nullopt;
  }
  return picture;
}

// Reports failures with EXPECT because ASSERT cannot be used in a function that returns a value.
// After a failure the picture is 0 by 0, so callers check its size before they read pixels.
Picture picture_of(std::string_view text) {
  auto url = generate_qr(text);
  EXPECT_TRUE(url) << url.error();
  if (!url) return {};
  auto picture = decode_png(png_bytes(*url));
  EXPECT_TRUE(picture) << "not a PNG";
  return picture ? *picture : Picture{};
}

// The error-correction level written in the symbol's first copy of its format information:
// 0 = M, 1 = L, 2 = H, 3 = Q.
int error_correction_bits(const Picture& picture, int modules) {
  // The quiet zone adds 4 modules on each side: 290 pixels over 21 + 8 modules gives 10 pixels a
  // module. Sampling the centre then puts module (0, 0) at pixel 4 * 10 + 5 = 45 both ways.
  const uint32_t scale = picture.width / static_cast<uint32_t>(modules + 8);
  auto module = [&](int x, int y) {
    return picture.dark(static_cast<uint32_t>(4 + x) * scale + scale / 2,
                        static_cast<uint32_t>(4 + y) * scale + scale / 2);
  };
  int bits = 0;
  auto put = [&bits](int index, bool dark) { bits |= (dark ? 1 : 0) << index; };
  // The bits run down column 8, turn at the corner (8, 8) and go left along row 8. Row 6 and
  // column 6 belong to the timing patterns and are stepped over; i = 9 reads column 5 and i = 14
  // column 0.
  for (int i = 0; i <= 5; ++i) put(i, module(8, i));
  put(6, module(8, 7));
  put(7, module(8, 8));
  put(8, module(7, 8));
  for (int i = 9; i < 15; ++i) put(i, module(14 - i, 8));
  // The format bits are stored XORed with the fixed QR mask 0x5412. With the mask undone, the top
  // two of the 15 bits are the level.
  return ((bits ^ 0x5412) >> 13) & 3;
}

// The pipe is declared after the scratch directory, so it is closed, and zbarimg has ended, before
// the picture is deleted. A missing zbarimg usually shows as empty output, since popen still
// starts the shell.
std::string zbar_decode(const std::string& png) {
  test::ScratchDir dir;
  auto path = dir / "qr.png";
  test::write_file(path, png);
  std::string command = "zbarimg --quiet --raw '" + path.string() + "' 2>/dev/null";
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) return "<no zbarimg>";
  std::string output;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, got);
  // zbarimg ends its output with a newline that is not part of the text, so a single one is taken
  // off.
  if (output.ends_with('\n')) output.pop_back();
  return output;
}

TEST(QrImage, SizeFollowsTheSmallestVersionAtLevelM) {
  // The side is (17 + 4 * version + 8) modules times a whole number of pixels: version 3 gives 37
  // * 8 = 296 and version 40 gives 185 * 2 = 370. Getting the expected side therefore also checks
  // the version.
  struct Case {
    std::string text;
    int version;
    uint32_t side;
    const char* reason;
  } cases[] = {
      {"", 1, 290, "empty text: 21 + 8 modules of 10 pixels"},
      {"hello", 1, 290, "would fit level H too: the level must stay M"},
      {"HTTP://EXAMPLE.COM/ABCDEFGHIJKLMNOPQRSTUVWXYZ", 3, 296,
       "46 alphanumeric characters fit version 3, not as bytes"},
      {"http://192.168.1.20:8080/?t=00f3a9", 3, 296, "a share address"},
      {"http://192.168.100.200:8084/?t=00f3a9&x=abcdefghij", 4, 287, "50 bytes: 33 + 8 modules of 7"},
      {std::string(2331, 'a'), 40, 370, "the most bytes version 40 holds at level M"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.reason));
    Picture picture = picture_of(c.text);
    EXPECT_EQ(picture.width, c.side);
    EXPECT_EQ(picture.height, c.side);
    EXPECT_EQ(picture.header.bit_depth, 8);
    EXPECT_EQ(picture.header.color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
    EXPECT_EQ(picture.header.interlace_method, SPNG_INTERLACE_NONE);
    // The sample points are worked out from the expected version, so a picture of another size, or
    // the empty one left by a failure, must not be read.
    if (picture.width == c.side) {
      EXPECT_EQ(error_correction_bits(picture, 17 + 4 * c.version), 0) << "level M is 0";
    }
  }
}

TEST(QrImage, OnlyWhiteAndDarkGreyOpaquePixels) {
  Picture picture = picture_of("http://192.168.1.20:8080/?t=00f3a9");
  // Stops the test here if the size differs, because the fixed coordinates below hold for a side
  // of 296.
  ASSERT_EQ(picture.width, 296U);
  std::size_t dark = 0;
  for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
    const uint8_t* p = &picture.rgba[i];
    bool white = p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255;
    bool grey = p[0] == 30 && p[1] == 30 && p[2] == 30 && p[3] == 255;
    ASSERT_TRUE(white || grey) << "pixel " << i / 4;
    dark += grey ? 1 : 0;
  }
  EXPECT_GT(dark, 0U);
  // Quiet zone: 4 modules of 8 pixels; the finder pattern's corner starts right after it.
  EXPECT_FALSE(picture.dark(0, 0));
  EXPECT_FALSE(picture.dark(295, 295));
  EXPECT_FALSE(picture.dark(31, 31));
  EXPECT_TRUE(picture.dark(32, 32));
  // x = 87 is the last pixel of the seventh module, where the finder pattern's unbroken top edge
  // ends.
  EXPECT_TRUE(picture.dark(32 + 6 * 8 + 7, 32));
}

TEST(QrImage, DecodesBackToTheSameText) {
  // Without this check a missing decoder would look like a picture that cannot be read.
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg missing";
  for (std::string text : {"http://192.168.1.20:8080/?t=00f3a9", "http://127.0.0.1:8084/?t=ffffff",
                           "http://192.168.100.200:8084/?t=00f3a9&x=abcdefghij", "hello"}) {
    auto url = generate_qr(text);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(zbar_decode(png_bytes(*url)), text);
  }
}

TEST(QrImage, SameTextSameAnswerAndTooLongIsRefused) {
  auto first = generate_qr("http://10.0.0.2:8081/?t=0a0b0c");
  auto second = generate_qr("http://10.0.0.2:8081/?t=0a0b0c");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_TRUE(first->starts_with(kPrefix));
  // The base64 text must be one unbroken line, though some encoders wrap it.
  EXPECT_EQ(first->find_first_of("\r\n"), std::string::npos);

  // One byte more than the 2331 that the size test shows to fit, so the two tests pin the limit
  // from both sides.
  auto too_long = generate_qr(std::string(2332, 'a'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "data too long");
}

}  // namespace
}  // namespace zelvan
