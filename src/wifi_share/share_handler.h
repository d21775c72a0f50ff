// The share's request handler: one HTTP request in, one answer out.
//
// Every request must carry the share token as the query parameter `t`. The target without a path
// ("/?t=TOKEN") gets the listing page of every file under the share root; any other path names one
// file below the root, which is answered whole (200) or as a single byte range (206). Refusals are
// plain-text answers "Forbidden" (403), "Not Found" (404) and "Server Error" (500).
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

#include "wifi_share/share_request.h"

namespace zelvan {

[[nodiscard]] ShareAnswer handle_share_request(const ShareRequest& request,
                                               const std::filesystem::path& share_root,
                                               std::string_view share_token);

}  // namespace zelvan
