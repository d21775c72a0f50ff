// The built-in page's files, compiled into the program as a GResource bundle under
// kAssetResourceRoot ("/index.html" is kAssetResourceRoot + "/index.html").
//
// The web view asks for zelvan://app/<path>; normalize_asset_path turns the request path into the
// table key, and lookup_asset finds the bytes. Anything else is a 404.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

namespace zelvan {

inline constexpr std::string_view kAssetResourceRoot = "/media/zelvan/extractor/ui";

// "" and "/" become "/index.html"; percent escapes are decoded. Empty for paths that could reach
// outside the table (".." or "." segments, a NUL, a backslash) or are not absolute.
std::optional<std::string> normalize_asset_path(std::string_view request_path);

// The media type sent with an asset, from its extension; text types carry charset=utf-8.
std::string content_type_for(std::string_view asset_path);

// The asset's bytes (a new reference), or null when the table has no such path.
GBytes* lookup_asset(std::string_view asset_path);

}  // namespace zelvan
