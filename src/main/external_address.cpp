#include "main/external_address.h"

#include <glib.h>

#include <array>

namespace zelvan {

namespace {

bool is_word_character(gunichar c) {
  if (c == 0x200C || c == 0x200D) return true;  // the joiners count as word characters
  switch (g_unichar_type(c)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_CONNECT_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_openable_external_address(std::string_view address) {
  constexpr std::array<std::string_view, 4> kPrefixes = {"mailto:", "tel:", "http://", "https://"};
  for (const auto prefix : kPrefixes) {
    if (!address.starts_with(prefix)) continue;
    const std::string_view rest = address.substr(prefix.size());
    if (!g_utf8_validate(rest.data(), static_cast<gssize>(rest.size()), nullptr)) return false;
    // One word character, then at least one more character that is not a line feed: the word
    // run may be longer, but "." must still find a character after it, and a line feed can
    // neither extend the run nor be matched by ".".
    if (rest.empty()) return false;
    const gunichar first = g_utf8_get_char(rest.data());
    if (!is_word_character(first)) return false;
    const char* second = g_utf8_next_char(rest.data());
    const size_t used = static_cast<size_t>(second - rest.data());
    if (used >= rest.size()) return false;
    return *second != '\n';
  }
  return false;
}

}  // namespace zelvan
