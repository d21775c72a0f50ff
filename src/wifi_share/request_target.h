// The request target of a share request, read once into what the handler decides by: the path,
// the token and the query's options.
//
// A target is "/path?query" as the client sent it, or the absolute form
// "http://host:port/path?query" that proxies send (the scheme and the authority are dropped; the
// server answers for one host only). The query is split at every "&", each piece at its first
// "=" (a piece without one is a name with the empty value); for each name only its first piece
// counts.
//
// Threading: plain values and a pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvan {

struct RequestTarget {
  // The path as sent, before the first "?", beginning with "/" ("/" when the target has none).
  std::string raw_path;
  // The path with its leading "/" characters removed, percent-decoded to bytes (not read as
  // UTF-8): the names on disk need not be UTF-8.
  std::string path;
  // Whether the path asks for a folder: it is empty, or ends with "/".
  bool names_folder = false;
  // The query as sent, without its "?"; "" without one.
  std::string query;

  // `t`, percent-decoded and read as UTF-8; nullopt without the parameter.
  std::optional<std::string> token;
  // `open` and `zip`: present with any value, or absent.
  bool open = false;
  bool zip = false;
  // `lang`, as sent; nullopt without it.
  std::optional<std::string> language;
};

RequestTarget parse_request_target(std::string_view target);

}  // namespace zelvan
