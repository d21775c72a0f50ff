/*
 * Cuts a request target into its path, query and options. parse_request_target first lets
 * origin_form drop a scheme and authority, then splits at the first "?" and walks the query piece
 * by piece. origin_form returns a view into the caller's text, while the result holds its own
 * strings.
 */
#include "wifi_share/request_target.h"

#include "wifi_share/percent_encoding.h"

namespace zelvan {
namespace {

// Only `text` is folded to lower case, so `prefix` must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The origin form of an absolute-form target: what follows the authority.
std::string_view origin_form(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!starts_with_ignoring_case(target, scheme)) continue;
    const std::string_view rest = target.substr(scheme.size());
    const auto end = rest.find_first_of("/?");
    return end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return target;
}

}  // namespace

RequestTarget parse_request_target(std::string_view target) {
  target = origin_form(target);
  RequestTarget parsed;
  const auto question = target.find('?');
  std::string_view path = target.substr(0, question);
  parsed.raw_path = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  // Slashes go before decoding, so "/%2Fhome" still becomes "/home", an absolute path to the
  // handler. For "//" the search gives npos, and std::min limits the cut to the path's size.
  path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  parsed.path = percent_decode_bytes(path);
  parsed.names_folder = parsed.path.empty() || parsed.path.ends_with('/');
  if (question == std::string_view::npos) return parsed;

  std::string_view query = target.substr(question + 1);
  parsed.query = std::string(query);
  bool seen_open = false, seen_zip = false;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const auto equals = piece.find('=');
    const std::string_view name = piece.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    if (name == "t" && !parsed.token) {
      parsed.token = percent_decode(value);
    } else if (name == "lang" && !parsed.language) {
      parsed.language = std::string(value);
    } else if (name == "open") {
      seen_open = true;
    } else if (name == "zip") {
      seen_zip = true;
    }
    // Leave before the cut below: npos + 1 wraps to 0, so nothing would be removed and the loop
    // would never end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  parsed.open = seen_open;
  parsed.zip = seen_zip;
  return parsed;
}

}  // namespace zelvan
