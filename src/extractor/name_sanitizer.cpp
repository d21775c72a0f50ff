#include "extractor/name_sanitizer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "common/utf8_text.h"
#include "extractor/text_encodings.h"

namespace zelvan {
namespace {

// What stands for a character that FAT, exFAT and NTFS refuse: its full-width look-alike
// (U+FF1A for ":", ...), or for a control character its Control Picture (U+2409 for a tab). The
// name reads the same to a person and is the same on every disk; nothing when `c` is allowed.
std::optional<char32_t> look_alike(char c) {
  switch (c) {
    case '\\':
      return U'\uFF3C';
    case '/':
      return U'\uFF0F';
    case ':':
      return U'\uFF1A';
    case '*':
      return U'\uFF0A';
    case '?':
      return U'\uFF1F';
    case '"':
      return U'\uFF02';
    case '<':
      return U'\uFF1C';
    case '>':
      return U'\uFF1E';
    case '|':
      return U'\uFF5C';
    default:
      if (static_cast<unsigned char>(c) < 0x20)
        return static_cast<char32_t>(0x2400 + static_cast<unsigned char>(c));
      return std::nullopt;
  }
}

// White space at both ends, and dots and blanks at the end, which Windows drops silently. The two
// take turns until neither finds anything: removing a dot can bare white space behind it
// ("." U+00A0 "." would keep its U+00A0 after one round), and a name must not end in either, or
// sanitising it again would change it.
std::string trim_component(std::string_view text) {
  std::string component(text);
  for (;;) {
    const size_t before = component.size();
    component = std::string(trim_white_space(component));
    while (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
      component.pop_back();
    }
    if (component.size() == before) return component;
  }
}

// The longest prefix of `text` of at most `limit` bytes that ends between two characters.
std::string_view utf8_prefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Eight hex digits that tell apart long names whose shortened forms would otherwise be equal
// (titles that differ only at their end); the same name always gives the same digits, so a
// repeat of it is still known as one.
std::string name_fingerprint(std::string_view name) {
  uint32_t hash = 2166136261u;  // 32-bit FNV-1a
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits(8, '0');
  for (int i = 7; i >= 0; --i, hash >>= 4) digits[static_cast<size_t>(i)] = kHex[hash & 0xF];
  return digits;
}

// A level cut down to `limit` bytes: the start of its stem, "~" and the fingerprint of the
// whole level, then its extension (from the last ".", when that is short) so that the file still
// opens with the right program. The cut falls between two characters.
std::string shorten_component(const std::string& component, size_t limit) {
  constexpr size_t kMaxExtensionBytes = 16;
  const std::string mark = "~" + name_fingerprint(component);
  const size_t dot = component.rfind('.');
  const bool keeps_extension =
      dot != std::string::npos && dot > 0 && component.size() - dot <= kMaxExtensionBytes;
  const std::string_view extension =
      keeps_extension ? std::string_view(component).substr(dot) : std::string_view();
  const std::string_view stem = std::string_view(component).substr(0, component.size() - extension.size());
  std::string shortened = trim_component(utf8_prefix(stem, limit - mark.size() - extension.size()));
  shortened += mark;
  shortened += extension;
  return shortened;
}

std::string sanitize_component(std::string_view raw) {
  std::string replaced;
  replaced.reserve(raw.size());
  for (const char c : raw) {
    if (const auto instead = look_alike(c)) {
      append_utf8(replaced, *instead);
    } else {
      replaced += c;
    }
  }
  std::string component = trim_component(replaced);
  // A reserved name gets "_" in front below, and stays reserved when shortened (the cut falls
  // far beyond its first "."), so room is kept for that byte.
  const size_t limit = kMaxLevelBytes - (is_reserved_device_name(component) ? 1 : 0);
  if (component.size() > limit) component = shorten_component(component, limit);
  if (component == "." || component == "..") component.clear();
  if (!component.empty() && is_reserved_device_name(component)) component = "_" + component;
  return component;
}

}  // namespace

std::string ascii_level(const std::string& level) {
  constexpr size_t kMaxExtensionBytes = 16, kMaxStemBytes = 200;
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '-' || c == '_' || c == '.';
  };
  const size_t dot = level.rfind('.');
  std::string extension;
  if (dot != std::string::npos && dot > 0 && level.size() - dot <= kMaxExtensionBytes &&
      std::all_of(level.begin() + static_cast<std::ptrdiff_t>(dot), level.end(), plain)) {
    extension = level.substr(dot);
  }
  std::string stem;
  for (const char c : std::string_view(level).substr(0, level.size() - extension.size())) {
    if (plain(c) && stem.size() < kMaxStemBytes) stem += c;
  }
  stem = trim_component(stem);
  if (stem.empty()) stem = "file";
  return stem + "~" + name_fingerprint(level) + extension;
}

std::string clash_free_level(const std::string& level) { return shorten_component(level, kMaxLevelBytes); }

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
  const std::string text = lossy_utf8(decoded_name);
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
