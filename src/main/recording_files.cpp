#include "main/recording_files.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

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

bool is_recording_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  return std::any_of(kRecordingExtensions.begin(), kRecordingExtensions.end(), [&](std::string_view known) {
    return known.size() == extension.size() &&
           std::equal(known.begin(), known.end(), extension.begin(),
                      [](char a, char b) { return a == g_ascii_tolower(b); });
  });
}

namespace {

bool is_folder(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string dialog_start_folder(const std::string& wanted, const std::vector<std::string>& media_roots) {
  if (is_folder(wanted)) return wanted;
  for (const auto& root : media_roots) {
    std::error_code ec;
    std::vector<std::string> mounted;
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
      std::error_code kind;
      if (entry.is_directory(kind)) mounted.push_back(entry.path().string());
    }
    if (mounted.empty()) continue;
    std::sort(mounted.begin(), mounted.end());
    return mounted.front();
  }
  return {};
}

std::vector<std::string> removable_media_roots() {
  const char* user = g_get_user_name();
  return {std::string("/media/") + user, std::string("/run/media/") + user};
}

}  // namespace zelvan
