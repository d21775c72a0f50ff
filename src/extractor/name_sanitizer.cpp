#include "extractor/name_sanitizer.h"

#include <array>

#include "common/utf8_text.h"
#include "extractor/text_encodings.h"

namespace zelvan {
namespace {

bool is_refused_character(char c) {
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return static_cast<unsigned char>(c) < 0x20;
  }
}

std::string sanitize_component(std::string_view raw) {
  std::string replaced(raw);
  for (char& c : replaced) {
    if (is_refused_character(c)) c = '_';
  }
  std::string component(trim_white_space(replaced));
  while (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
    component.pop_back();
  }
  if (component == "." || component == "..") component.clear();
  if (!component.empty() && is_reserved_device_name(component)) component = "_" + component;
  return component;
}

}  // namespace

bool is_reserved_device_name(std::string_view component) {
  // Upper-casing only ASCII gives the same answer as full Unicode upper-casing here: the only
  // characters outside ASCII whose upper case is pure ASCII are U+00DF (SS), U+0131 (I),
  // U+017F (S) and the ligatures U+FB00..U+FB06 (FF, FI, FL, FFI, FFL, ST), and none of F, I, S
  // occurs in a reserved name; any other character upper-cases to something outside ASCII.
  const std::string_view stem = component.substr(0, component.find('.'));
  if (stem.size() != 3 && stem.size() != 4) return false;
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  if (upper.size() == 3) {
    for (const auto name : kPlain) {
      if (upper == name) return true;
    }
    return false;
  }
  const std::string_view base = std::string_view(upper).substr(0, 3);
  return (base == "COM" || base == "LPT") && upper[3] >= '1' && upper[3] <= '9';
}

std::vector<std::string> sanitize_name(std::string_view decoded_name) {
  // Decoded names are UTF-8 already; this only guards the White_Space trimming below.
  const std::string text = is_valid_utf8(decoded_name) ? std::string(decoded_name)
                                                       : lossy_utf8(decoded_name);
  std::vector<std::string> components;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      std::string component = sanitize_component(std::string_view(text).substr(start, i - start));
      if (!component.empty()) components.push_back(std::move(component));
      start = i + 1;
    }
  }
  return components;
}

}  // namespace zelvan
