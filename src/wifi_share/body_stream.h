// A body that the server pulls piece by piece, for answers made while they are sent (the zip of
// a folder): nothing is prepared in memory or on disk ahead.
//
// Threading: one stream belongs to one answer, read by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvan {

class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // The exact number of bytes the stream gives, known before the first read.
  [[nodiscard]] virtual uint64_t size() const = 0;
  // What read answers when the stream cannot give its bytes as announced (a file it is made of
  // changed): the answer must then end short, so that the client sees a failed download rather
  // than bytes that were never there.
  static constexpr std::size_t kBroken = static_cast<std::size_t>(-1);

  // Fills up to `capacity` bytes of `out` with the next bytes; 0 only once all `size()` are given;
  // kBroken when the rest cannot be given (and from then on).
  virtual std::size_t read(char* out, std::size_t capacity) = 0;
};

}  // namespace zelvan
