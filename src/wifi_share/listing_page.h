// The listing page: the HTML text a phone's browser shows at the share address, one card per file
// with its icon, name, size and download link. The page is Persian only and carries no script.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wifi_share/file_walk.h"

namespace zelvan {

// The whole page for `files` (already in listing order); every link carries `share_token`.
std::string listing_page(const std::vector<ListedFile>& files, std::string_view share_token);

// "10 B", "1.5 KB", "4.8 MB", "1.00 GB": binary units, rounded to the nearest, ties to even.
std::string size_text(uint64_t size);

// The icon of a file by its extension (ASCII case ignored): film, phone, package or folder.
std::string_view file_icon(std::string_view relative_path);

// Escapes "&", "<", ">" and '"'; the apostrophe is left as it is (attributes use '"').
std::string html_escape(std::string_view text);

}  // namespace zelvan
