/*
 * Builds the file dialog's glob patterns by spelling out both cases of each ASCII letter, so "trp"
 * becomes "*.[tT][rR][pP]".
 */
#include "main/recording_files.h"

#include <glib.h>

namespace zelvan {

std::string any_case_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    // The g_ascii functions ignore the locale, so the brackets come out the same everywhere.
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

std::vector<std::string> recording_patterns() {
  std::vector<std::string> patterns;
  for (const auto extension : kRecordingExtensions) patterns.push_back(any_case_pattern(extension));
  return patterns;
}

}  // namespace zelvan
