// Fuzz target: a record's name bytes through decoding and sanitising.
//
// Whatever the broadcast sends as a name, the levels that reach the output folder are usable
// names that stay inside it: none empty, none "." or "..", no separator, no character Windows
// refuses, no reserved device name, no white space at either end, no dot or blank at the end, at
// most kMaxLevelBytes bytes, valid UTF-8. Sanitising what came out changes nothing, so a name
// that is already safe is kept as it is and a repeat of a file is known by its name.
//
// The input is the name bytes as broadcast (at most 1023 are decoded, as a record carries no
// more); when the bytes are valid UTF-8 they are also sanitised as they are, as decoded text.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8_text.h"
#include "extractor/name_decoding.h"
#include "extractor/name_sanitizer.h"
#include "extractor/output_naming.h"
#include "extractor/record_header.h"
#include "extractor/text_encodings.h"
#include "fuzz_check.h"

namespace zelvan {
namespace {

using fuzz::escaped;

std::string levels_text(const std::vector<std::string>& levels) {
  std::string text = "[";
  for (const auto& level : levels) text += "\"" + escaped(level) + "\" ";
  return text + "]";
}

bool holds_refused_character(std::string_view level) {
  for (const char c : level) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) return true;
  }
  return false;
}

void check_sanitised(std::string_view decoded) {
  const std::vector<std::string> levels = sanitize_name(decoded);
  const std::string seen = "name \"" + escaped(decoded) + "\" gave " + levels_text(levels);
  for (const std::string& level : levels) {
    FUZZ_REQUIRE(!level.empty() && level != "." && level != "..", seen);
    FUZZ_REQUIRE(!holds_refused_character(level), seen);
    FUZZ_REQUIRE(level.size() <= kMaxLevelBytes, seen);
    FUZZ_REQUIRE(is_valid_utf8(level), seen);
    FUZZ_REQUIRE(trim_white_space(level) == level, seen);
    FUZZ_REQUIRE(level.back() != '.' && level.back() != ' ', seen);
    FUZZ_REQUIRE(!is_reserved_device_name(level), seen);
  }
  if (levels.empty()) return;  // the store names such a file unnamed_N
  FUZZ_REQUIRE(stays_inside(levels), seen);
  const std::string joined = join_levels(levels);
  FUZZ_REQUIRE(!joined.starts_with('/'), seen);
  const std::vector<std::string> again = sanitize_name(joined);
  FUZZ_REQUIRE(again == levels, seen + ", sanitised again " + levels_text(again));
}

}  // namespace
}  // namespace zelvan

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvan;
  const std::span<const uint8_t> name(data, std::min<size_t>(size, kMaxNameLen));
  const std::string decoded = decode_record_name(name);
  FUZZ_REQUIRE(is_valid_utf8(decoded), "decoded \"" + fuzz::escaped(decoded) + "\"");
  check_sanitised(decoded);
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (is_valid_utf8(raw)) check_sanitised(raw);
  return 0;
}
