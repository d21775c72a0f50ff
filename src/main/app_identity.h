// What the program is, fixed when it is built.
#pragma once

#include <string_view>

namespace zelvan {

inline constexpr std::string_view kProductName = "ZelvanExtractor";
inline constexpr std::string_view kAppVersion = ZELVAN_VERSION;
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

}  // namespace zelvan
