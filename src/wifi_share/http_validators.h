// Validators of the share's answers, and the conditional requests they answer.
//
// Every file and every folder's zip carries an entity tag and a modification date. A client that
// already holds the bytes asks with If-None-Match or If-Modified-Since and gets 304 without a
// body; one that wants them only while they are a version it knows asks with If-Match or
// If-Unmodified-Since, and gets 412 once they are not; a download manager or browser that resumes asks for the rest with Range and If-Range,
// and gets the rest (206) only when its validator still matches, or else the whole new file with
// 200: it never joins old bytes to new ones.
//
// The entity tag is strong: it changes whenever the file's size, modification time (to the
// nanosecond) or inode does, which is whenever its content can have changed. A date is coarser (a
// second), so in If-Range it counts only for a file unchanged for more than a second.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wifi_share/share_request.h"

namespace zelvan {

struct Validators {
  std::string entity_tag;   // with its quotation marks: "\"1f4-17a3c9e5b2d10000-2a\""
  int64_t modified_ns = 0;  // nanoseconds since the Unix epoch
};

// The entity tag of a file of `size` bytes last modified at `modified_ns`, with inode `inode`.
std::string file_entity_tag(uint64_t size, int64_t modified_ns, uint64_t inode);

// The IMF-fixdate form of a time: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(int64_t unix_seconds);
// Seconds since the epoch of an HTTP date in any of its three forms (IMF-fixdate, RFC 850,
// asctime); nullopt for anything else.
std::optional<int64_t> parse_http_date(std::string_view text);

// The ETag and Last-Modified fields for `validators`.
void add_validator_fields(HeaderFields& headers, const Validators& validators);

// Whether the request's If-Match (or, without it, If-Unmodified-Since) says that the client
// wants these bytes only if they are still the version it knows, and they are not: the answer is
// then 412, and nothing is sent.
bool client_needs_another_version(const HeaderFields& request, const Validators& validators);

// Whether the request's If-None-Match (or, without it, If-Modified-Since) says that the client
// already has these bytes: the answer is then 304.
bool client_has_current(const HeaderFields& request, const Validators& validators);

// Whether a Range of the request still applies: true without If-Range, or when its entity tag is
// the current one (strong comparison) or its date is the file's and the file has not changed for
// more than a second (`now_s`, seconds since the epoch).
bool range_still_applies(const HeaderFields& request, const Validators& validators, int64_t now_s);

}  // namespace zelvan
