#include "main/uri_list.h"

#include <glib.h>

#include "main/g_owned.h"

namespace zelvan {

namespace {

bool is_this_computer(const char* host) {
  return host == nullptr || *host == '\0' || g_ascii_strcasecmp(host, "localhost") == 0 ||
         g_ascii_strcasecmp(host, g_get_host_name()) == 0;
}

}  // namespace

UriListPaths paths_from_uri_list(std::string_view text) {
  UriListPaths result;
  const std::string list(text);  // the extractor needs a terminated text
  const GOwned<char*> uris{g_uri_list_extract_uris(list.c_str())};
  for (gchar** uri = uris.get(); uri != nullptr && *uri != nullptr; ++uri) {
    if (**uri == '\0') continue;
    gchar* host_text = nullptr;
    const GText path{g_filename_from_uri(*uri, &host_text, nullptr)};  // null unless a valid file: URI
    const GText host{host_text};
    if (path && is_this_computer(host.get())) {
      result.paths.emplace_back(path.get());
    } else {
      result.not_local.emplace_back(*uri);
    }
  }
  return result;
}

}  // namespace zelvan
