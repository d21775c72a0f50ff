/*
 * Lets GLib split the list, then sorts each entry by whether it converts to a path and its host is
 * this machine; whatever fails either test is kept as its original URI.
 */
#include "main/uri_list.h"

#include <glib.h>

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
  gchar** uris = g_uri_list_extract_uris(list.c_str());
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    if (**uri == '\0') continue;
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*uri, &host, nullptr);  // null unless a valid file: URI
    if (path != nullptr && is_this_computer(host)) {
      result.paths.emplace_back(path);
    } else {
      result.not_local.emplace_back(*uri);
    }
    // g_free accepts null, so an entry that did not convert needs no branch here.
    g_free(path);
    g_free(host);
  }
  g_strfreev(uris);
  return result;
}

}  // namespace zelvan
