// What the program is, fixed when it is built.
#pragma once

#include <string_view>

#include "common/app_version.h"

namespace zelvan {

// Names the desktop file, the icons, the metainfo and the per-user data directories.
inline constexpr const char* kApplicationId = "media.zelvan.Extractor";

inline constexpr const char* kWindowLabel = "main";
inline constexpr int kWindowWidth = 720;
inline constexpr int kWindowHeight = 860;

// The built-in page is served under one scheme and one host; nothing else is ever shown.
inline constexpr const char* kAssetScheme = "zelvan";
inline constexpr std::string_view kAssetHost = "app";
inline constexpr std::string_view kPageOrigin = "zelvan://app";
inline constexpr const char* kStartPage = "zelvan://app/index.html";

// Whether `uri` is an address of the built-in page: the origin followed by a path.
inline bool is_own_page_address(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view address(uri);
  return address.starts_with(kPageOrigin) && address.size() > kPageOrigin.size() &&
         address[kPageOrigin.size()] == '/';
}

}  // namespace zelvan
