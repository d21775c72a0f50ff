// KeptCopyMatch: a new copy of a file compared, as it comes, with the copy the output folder
// already keeps under its name, so that the bytes the kept file holds need not be written while
// it is not known whether the new copy will replace it.
//
// Copies of one file differ where reception lost bytes: after a loss a copy's bytes are the
// file's bytes further on, so they lie in the kept file at another offset, and where the kept
// copy lost bytes the new one holds bytes the kept file lacks. The match therefore follows the
// kept file along the copy: bytes that equal the kept file's at the place it follows become a
// reference (copy bytes [at, at + size) are kept bytes [kept_at, kept_at + size)); after a
// difference it looks for the place again, both ways (the copy's next bytes further on in the
// kept file, or the kept file's next bytes further on in the copy), and the bytes it finds
// nowhere are literal bytes, handed to the caller to be written at their offset in the copy.
// Every reference is bytes compared equal, so the copy written out from its literal bytes and
// its references is byte for byte the copy that was received, whatever the files hold; a copy of
// another version simply finds nothing, and after kGiveUp bytes without a match it is all
// literal from there on.
//
// Memory is bounded: the window of the kept file (its caller's buffer), at most kPendingMax bytes
// waiting while the place is looked for, and at most kMaxReferences references (then the rest is
// literal). Reading the kept file is no wear on the device.
//
//   KeptCopyMatch match(std::move(kept_fd), kept_size, window);
//   match.take(bytes, write_literal);   // as the copy comes
//   match.finish(write_literal);        // the copy is kept: the bytes still waiting are literal
//   match.fill(write_literal);          // and the referenced bytes are written from the kept file
//
// Threading: belongs to the output store's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/result.h"
#include "extractor/output_fs.h"

namespace zelvan {

class KeptCopyMatch {
 public:
  struct Reference {
    uint64_t at = 0;       // offset in the copy
    uint64_t kept_at = 0;  // offset in the kept file
    uint64_t size = 0;
  };
  // Writes copy bytes at their offset in the copy; false when that failed (nothing more is taken).
  using Sink = std::function<bool(uint64_t at, std::span<const uint8_t> bytes)>;

  static constexpr size_t kNeedle = 32;               // bytes that must agree to find the place again
  static constexpr size_t kLookAhead = 192 * 1024;    // how far on in the kept file the place is looked for
  static constexpr size_t kTryAheadAfter = 4 * 1024;  // waiting bytes before looking in the kept file
  static constexpr size_t kPendingMax = 64 * 1024;    // waiting bytes at most
  static constexpr size_t kStep = 16 * 1024;          // given up as literal at a time when nothing is found
  static constexpr uint64_t kGiveUp = 256 * 1024;     // literal bytes without a match before it stops looking
  static constexpr size_t kMaxReferences = 4096;

  // `window` (at least kLookAhead + kNeedle bytes) is borrowed for the match's life.
  KeptCopyMatch(FsFd kept, uint64_t kept_size, std::span<uint8_t> window);

  // The copy's next bytes; literal ones go to `literal`. False: the kept file could not be read
  // after bytes were referenced to it (read_error), or `literal` failed.
  [[nodiscard]] bool take(std::span<const uint8_t> bytes, const Sink& literal);
  // No more bytes come: those still waiting are literal.
  [[nodiscard]] bool finish(const Sink& literal);
  // Writes every referenced byte, read from the kept file, through `sink`. After finish.
  [[nodiscard]] bool fill(const Sink& sink);

  // Bytes taken so far, and how many of them were handed out as literal.
  uint64_t taken() const { return at_; }
  uint64_t literal_bytes() const { return literal_bytes_; }
  const std::vector<Reference>& references() const { return refs_; }
  const std::optional<Error>& read_error() const { return read_error_; }

 private:
  enum class Mode { matching, searching, literal };

  // Matches `bytes` (at copy offset `at`) against the kept file from kept_pos_; returns how many
  // agreed. At a difference the mode becomes searching; past the kept file's end, literal.
  size_t match(std::span<const uint8_t> bytes, uint64_t at);
  // Looks for the place of the waiting bytes.
  bool resync(const Sink& literal);
  // Hands out the first `n` waiting bytes as literal.
  bool give_out(size_t n, const Sink& literal);
  bool emit(uint64_t at, std::span<const uint8_t> bytes, const Sink& literal);
  void add_reference(uint64_t at, uint64_t kept_at, uint64_t size);
  void start_searching(uint64_t at);
  // The window holds kept bytes [from, from + need), reading them when not; false on a failed read
  // (or, when nothing is referenced yet, the match turns literal).
  bool have(uint64_t from, size_t need);

  FsFd kept_;
  uint64_t kept_size_;
  std::span<uint8_t> window_;
  uint64_t window_at_ = 0;
  size_t window_size_ = 0;

  Mode mode_ = Mode::matching;
  uint64_t at_ = 0;        // copy bytes taken
  uint64_t kept_pos_ = 0;  // the kept file's offset the next copy byte is compared with
  std::vector<uint8_t> pending_;
  uint64_t pending_at_ = 0;
  size_t scanned_ = 0;  // waiting positions already searched for the kept file's next bytes
  bool tried_ahead_ = false;
  uint64_t unmatched_ = 0;  // literal bytes since the last match
  uint64_t literal_bytes_ = 0;
  std::vector<Reference> refs_;
  std::optional<Error> read_error_;
};

}  // namespace zelvan
