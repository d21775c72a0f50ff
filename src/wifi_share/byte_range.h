// The single byte range a download request asks for, if any applies.
//
// Only "bytes=first-last", "bytes=first-" and "bytes=-count" are honoured; anything else, several
// ranges, or an empty file means the whole file is sent. A range is never refused: a start past
// the end, a reversed range or a malformed value all give the whole file (never status 416).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvan {

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  bool operator==(const ByteRange&) const = default;
};

// `range_field` is the value of the request's Range header field, nullopt when it has none.
std::optional<ByteRange> applicable_byte_range(std::optional<std::string_view> range_field,
                                               uint64_t file_size);

}  // namespace zelvan
