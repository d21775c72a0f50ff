// The request and answer of the share's HTTP handling, free of any server library, so that the
// handler (share_handler.h) can be tested without sockets and the server only translates.
//
// What the server sets and what it leaves to the HTTP library:
//  - The server sends `status` and exactly the `headers` of the answer, in their order. It adds
//    no header of its own: no Content-Length (the library derives it from the body or the file
//    stretch), no Date, Connection or Server (the library's business).
//  - A text answer (`file` empty) has `body` as its whole body.
//  - A download (`file` set) has an empty `body`; the server streams `file->length` bytes of
//    `file->fd` starting at `file->offset` (libmicrohttpd: MHD_create_response_from_fd_at_offset64,
//    which sends with sendfile). The descriptor is already positioned at `offset`, but the server
//    should pass the offset explicitly rather than rely on the position.
//  - A streamed answer (`stream` set) has an empty `body` and no `file`; the server pulls exactly
//    `stream->size()` bytes from it as the client takes them (libmicrohttpd:
//    MHD_create_response_from_callback) and releases it with the response.
//  - HEAD: the library omits the body by itself and keeps the headers (with the Content-Length
//    of the GET answer), so the server treats a HEAD answer like any other. `head_only` only says
//    that the request was a HEAD, for a server that needs to know.
//
// Ownership: the answer owns the descriptor in `file->fd`. A server that hands it to a library
// that closes it (libmicrohttpd does, when the response is destroyed) calls `fd.release()` at the
// moment of the hand-over; otherwise the descriptor is closed when the answer ends.
//
// Threading: plain values; one request and its answer belong to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/unique_fd.h"
#include "wifi_share/body_stream.h"

namespace zelvan {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct ShareRequest {
  std::string method;    // "GET", "HEAD", ...; the answer does not depend on it
  std::string target;    // exactly as sent, not decoded, e.g. "/v/a%20b.mp4?t=5c0f3a9e71d2"
  HeaderFields headers;  // names as sent; look them up with find_header_field
  // The client has used up its guesses (token_guess_limit.h): a token it sends is not looked at,
  // and the request gets the refusal page.
  bool guesses_spent = false;
};

// A stretch of an open regular file to send as the body.
struct FileStretch {
  UniqueFd fd;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct ShareAnswer {
  unsigned status = 200;
  HeaderFields headers;                // Content-Type first; downloads add Content-Disposition, Accept-Ranges
                                       // and, for 206, Content-Range
  std::string body;                    // text body (listing page, refusals); empty for downloads
  std::optional<FileStretch> file;     // the body of a download
  std::unique_ptr<BodyStream> stream;  // a body made while it is sent (download all), or null
  bool head_only = false;              // the request was a HEAD (see above)
  // Refused for a token parameter that is not the share's: a guess, which the server counts
  // against the client (a request without the parameter is not one).
  bool wrong_token = false;
};

// The value of the first header field named `name`, ignoring ASCII case; nullopt when absent.
inline std::optional<std::string_view> find_header_field(const HeaderFields& headers, std::string_view name) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& [field, value] : headers) {
    if (field.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = lower(field[i]) == lower(name[i]);
    if (same) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace zelvan
