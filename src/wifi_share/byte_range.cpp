/*
 * Turns a Range field's text into inclusive offsets within the file, or into nothing. The unit is
 * checked first, then the text is split at its first dash and read as a count from the end or as a
 * start with an optional end.
 */
#include "wifi_share/byte_range.h"

#include <charconv>

namespace zelvan {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kWhite = " \t\r\n\v\f";
  auto begin = text.find_first_not_of(kWhite);
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(kWhite);
  return text.substr(begin, end - begin + 1);
}

// A plain unsigned decimal number with nothing else around it (no sign, no blanks).
std::optional<uint64_t> parse_decimal(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value over 64 bits sets the error, and the end pointer catches trailing text such as the x
  // in "12x".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ByteRange> applicable_byte_range(std::optional<std::string_view> range_field,
                                               uint64_t file_size) {
  if (!range_field) return std::nullopt;
  std::string_view value = trim(*range_field);
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return std::nullopt;
  std::string_view ranges = value.substr(kUnit.size());
  // With an empty file ruled out here, file_size - 1 below cannot wrap around.
  if (ranges.find(',') != std::string_view::npos || file_size == 0) return std::nullopt;
  auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view start_text = trim(ranges.substr(0, dash));
  std::string_view end_text = trim(ranges.substr(dash + 1));

  ByteRange range;
  if (start_text.empty()) {
    auto count = parse_decimal(end_text);
    if (!count || *count == 0) return std::nullopt;
    // For 1000 bytes, "-200" gives 800 to 999, and "-5000" gives the whole file, 0 to 999.
    range.first = *count > file_size ? 0 : file_size - *count;
    range.last = file_size - 1;
  } else {
    auto first = parse_decimal(start_text);
    if (!first || *first >= file_size) return std::nullopt;
    range.first = *first;
    if (end_text.empty()) {
      range.last = file_size - 1;
    } else {
      auto last = parse_decimal(end_text);
      if (!last) return std::nullopt;
      // An end past the file is cut back: "900-5000" of 1000 bytes gives 900 to 999.
      range.last = *last < file_size - 1 ? *last : file_size - 1;
    }
  }
  if (range.first > range.last) return std::nullopt;
  return range;
}

}  // namespace zelvan
