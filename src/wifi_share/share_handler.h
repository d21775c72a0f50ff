// The share's request handler: one HTTP request in, one answer out.
//
// Every request must carry the share token as the query parameter `t`; without it, or with a
// wrong one, the answer is 403 with a small page in both languages. (The one exception is the
// pages' font at its two fixed targets, phone_page.h.) Then, by the path:
//  - "/" and any folder's address ("/video/") get the listing page of the files under it
//    (listing_page.h); with the parameter `zip`, the zip of those files instead, made while it
//    is sent (zip_stream.h), part files left out;
//  - any other path names one file below the root, answered whole (200) or as a single byte range
//    (206) with its own media type, as an attachment; with the parameter `open`, and a type that
//    can be shown safely (content_type.h), inline instead, sandboxed. A folder's address written
//    without its end "/" is sent there (301). Each file and zip carries its validators, and
//    conditional requests are answered by them (http_validators.h).
// The target is read once (request_target.h); a missing name is answered from one look at the
// disk, never by walking the folder.
// Paths are percent-decoded to the bytes of the names on disk, so every listed name, whether valid
// UTF-8 or not, leads back to its file; only a real ".." level is refused. Other refusals are
// plain-text answers "Forbidden" (403), "Not Found" (404) and "Server Error" (500).
//
// The listing speaks the share's language, or the one the phone chose with the parameter `lang`
// ("fa" or "en"), which a cookie then remembers.
//
// Nothing outside the share root is listed or served, whatever the target or the links inside the
// root: a symbolic link whose target lies outside the root is left out of the listing and answered
// 403, and the file is opened so that a link swapped in while the request runs cannot lead out.
//
// Threading: may run on any number of threads at once; it keeps no state, only reads the disk, and
// the returned answer belongs to the caller (see share_request.h for what the server does with it).
#pragma once

#include <filesystem>
#include <string_view>

#include "wifi_share/page_language.h"
#include "wifi_share/share_request.h"

namespace zelvan {

// Adds the fields every answer of the share carries, the server's own refusals included, unless
// already there: X-Content-Type-Options "nosniff" (no browser guesses a type, so no file is ever
// run as a page) and Referrer-Policy "no-referrer" (the address holds the token).
void add_common_fields(HeaderFields& headers);

[[nodiscard]] ShareAnswer handle_share_request(const ShareRequest& request,
                                               const std::filesystem::path& share_root,
                                               std::string_view share_token,
                                               PageLanguage share_language = PageLanguage::kPersian);

}  // namespace zelvan
