// Files handed over as a text/uri-list (a drop from a file manager): the local paths, and the
// entries that name no file on this computer.
//
//   auto dropped = paths_from_uri_list("file:///home/u/REC%201.TS\r\nhttps://x/y\r\n");
//   dropped.paths      // {"/home/u/REC 1.TS"}
//   dropped.not_local  // {"https://x/y"}
//
// The list is RFC 2483's: one URI per line, lines ending in CRLF (a bare LF is taken too), "#"
// starting a comment line. A file URI counts as local without a host, with "localhost" or with
// this computer's own host name; GLib undoes the percent-encoding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvan {

struct UriListPaths {
  std::vector<std::string> paths;      // as file-system bytes, in the list's order
  std::vector<std::string> not_local;  // the URIs themselves
};

UriListPaths paths_from_uri_list(std::string_view text);

}  // namespace zelvan
