#include "wifi_share/page_format.h"

#include <charconv>
#include <cmath>

namespace zelvan {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `value` with one decimal, as JavaScript's value.toFixed(1) writes it. to_chars rounds the exact
// binary value to the nearest, a tie to the even digit, and ignores the locale (which a desktop
// program sets); toFixed takes the larger on a tie. A double lies exactly halfway between two
// tenths only when it is an odd number of quarters (x.25 or x.75): those are rounded up here.
std::string one_decimal(double value) {
  const double quarters = value * 4;  // exact: a power of two
  if (std::fmod(quarters, 2) == 1) {
    const auto tenths = static_cast<uint64_t>(std::llround(value * 10));  // exact for these values
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
  }
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
  return std::string(text, result.ptr);
}

}  // namespace

std::string local_digits(PageLanguage language, std::string_view text) {
  if (language != PageLanguage::kPersian) return std::string(text);
  std::string local;
  local.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_digit(c)) {
      local += "\xDB";  // U+06F0 to U+06F9: 0xDB 0xB0 to 0xDB 0xB9 in UTF-8
      local += static_cast<char>(0xB0 + (c - '0'));
    } else if (c == '.' && i > 0 && i + 1 < text.size() && is_digit(text[i - 1]) && is_digit(text[i + 1])) {
      local += "\u066B";
    } else {
      local += c;
    }
  }
  return local;
}

std::string size_text(uint64_t size, PageLanguage language) {
  static constexpr std::string_view kEnglish[] = {"B", "kB", "MB", "GB", "TB"};
  static constexpr std::string_view kPersian[] = {"بایت", "کیلوبایت", "مگابایت", "گیگابایت", "ترابایت"};
  const auto& units = language == PageLanguage::kPersian ? kPersian : kEnglish;
  // The window receives sizes as JavaScript numbers: the same double is divided here.
  const double bytes = static_cast<double>(size);
  if (bytes < 1000) return local_digits(language, std::to_string(size)) + " " + std::string(units[0]);
  double value = bytes / 1000;
  std::size_t unit = 1;
  // 999.95 and up would be written "1000.0": the next unit instead.
  while (value >= 999.95 && unit + 1 < std::size(kEnglish)) {
    value /= 1000;
    ++unit;
  }
  return local_digits(language, one_decimal(value)) + " " + std::string(units[unit]);
}

std::string count_text(std::size_t count, PageLanguage language) {
  const PageTexts& texts = page_texts(language);
  return local_digits(language, std::to_string(count)) +
         std::string(count == 1 ? texts.count_one : texts.count_many);
}

}  // namespace zelvan
