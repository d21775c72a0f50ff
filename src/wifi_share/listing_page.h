// The listing page: the HTML text a phone's browser shows at the share address, one card per file
// with its drawn icon, name, size, download link and, for what a browser can show, an "open" link;
// files grouped under their folders, the extraction report apart, a "download all" link.
//
// The page is made from the template phone_page/listing.html (phone_page.h) and speaks Persian or
// English, digits and size units included (page_format.h). Names wrap rather than being cut off,
// and every control is at least 44 px high. Its landmarks: the header with the brand and the
// language switch, the main part with the page's heading, a region per folder.
//
// Its one small script filters and sorts the cards in place; without it the page still lists and
// downloads. The page is sent with listing_page_security_policy(), which lets only that script
// and the page's own style run, so a name that slipped through the escaping could run nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "wifi_share/file_walk.h"
#include "wifi_share/page_language.h"

namespace zelvan {

struct ListingView {
  std::vector<ListedFile> files;               // those under `folder`, in listing order, report left out
  std::string folder;                          // as bytes, relative to the root, no end "/"; "" for all
  std::optional<ListedFile> report;            // the extraction report, shown apart
  std::unordered_set<std::string> incomplete;  // `raw_path`s of the files to mark incomplete
  std::string share_token;
  PageLanguage language = PageLanguage::kPersian;
};

std::string listing_page(const ListingView& view);

// The Content-Security-Policy of the listing page.
std::string_view listing_page_security_policy();

// The address of a file or folder below the root, each level percent-encoded, "/" kept between
// levels ("/" alone for the root). A folder's address ends with "/".
std::string file_address(std::string_view raw_path);
std::string folder_address(std::string_view raw_folder);

// The kind of a file by its extension (ASCII case ignored), which picks its drawn icon: "video",
// "audio", "image", "text", "pdf", "archive" or "other" (folders have an icon of their own).
std::string_view file_kind(std::string_view relative_path);

// Escapes "&", "<", ">" and '"'; the apostrophe is left as it is (attributes use '"').
std::string html_escape(std::string_view text);

}  // namespace zelvan
