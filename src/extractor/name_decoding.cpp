#include "extractor/name_decoding.h"

#include <algorithm>
#include <vector>

#include "common/utf8_text.h"
#include "extractor/text_encodings.h"

namespace zelvan {
namespace {

std::string_view as_chars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool starts_with(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// A name that opens with a UTF-16 byte-order mark is UTF-16 as a whole: its 00 bytes are the high
// or low halves of its characters, not separators, so it is decoded before any split.
std::string decode_marked_utf16(std::span<const uint8_t> name, bool big_endian) {
  std::span<const uint8_t> units = name.subspan(2);
  units = units.first(units.size() & ~size_t{1});
  std::string text = big_endian ? decode_utf16be(units) : decode_utf16le(units);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return std::string(trim_white_space(text));
}

// The Encoding Standard's decode: a byte-order mark picks the decoder and is dropped;
// without one the piece is read as windows-1256.
std::string decode_by_mark(std::span<const uint8_t> piece) {
  if (starts_with(piece, {0xEF, 0xBB, 0xBF})) return lossy_utf8(as_chars(piece.subspan(3)));
  if (starts_with(piece, {0xFF, 0xFE})) return decode_utf16le(piece.subspan(2));
  if (starts_with(piece, {0xFE, 0xFF})) return decode_utf16be(piece.subspan(2));
  return decode_windows_1256(piece);
}

std::vector<std::span<const uint8_t>> split_at_zero_bytes(std::span<const uint8_t> name) {
  std::vector<std::span<const uint8_t>> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    // The end of the name acts as one more separator, so the last piece is kept; runs of zero
    // bytes give no empty pieces.
    if (i == name.size() || name[i] == 0) {
      if (i > start) pieces.push_back(name.subspan(start, i - start));
      start = i + 1;
    }
  }
  // An empty or all-zero name is passed on whole, so callers get at least one piece.
  if (pieces.empty()) pieces.push_back(name);
  return pieces;
}

// Keeps the best-scoring candidate; a later candidate wins a tie.
class BestCandidate {
 public:
  void offer(std::string text) {
    const int32_t score = name_score(text);
    // The flag is needed because a first score may be negative and would lose to the initial 0.
    if (!best_ || score >= score_) {
      best_ = true;
      score_ = score;
      text_ = std::move(text);
    }
  }
  bool empty() const { return !best_; }
  std::string take() { return std::move(text_); }

 private:
  bool best_ = false;
  int32_t score_ = 0;
  std::string text_;
};

}  // namespace

int32_t name_score(std::string_view text) {
  // Wrapping like a signed 32-bit sum, without the undefined behaviour of signed overflow.
  uint32_t score = 0;
  for (size_t pos = 0; pos < text.size();) {
    const CodePoint cp = code_point_at(text, pos);
    pos += cp.length;
    const char32_t c = cp.value;
    if ((c >= 0x0600 && c <= 0x06FF) || (c >= 0xFB50 && c <= 0xFDFF)) {
      score += 10;
    } else if (c >= 0x20 && c <= 0x7E) {
      score += 1;
    } else if (c < 0x20 || c == 0xFFFD) {
      score -= 20;
    }
  }
  return static_cast<int32_t>(score);
}

std::string decode_record_name(std::span<const uint8_t> name) {
  if (name.size() >= 4 && starts_with(name, {0xFF, 0xFE})) return decode_marked_utf16(name, false);
  if (name.size() >= 4 && starts_with(name, {0xFE, 0xFF})) return decode_marked_utf16(name, true);

  const std::vector<std::span<const uint8_t>> pieces = split_at_zero_bytes(name);
  BestCandidate best;
  for (const auto piece : pieces) {
    if (is_valid_utf8(as_chars(piece))) best.offer(std::string(trim_white_space(as_chars(piece))));
  }
  if (!best.empty()) return best.take();
  for (const auto piece : pieces) {
    best.offer(lossy_utf8(as_chars(piece)));
    best.offer(decode_by_mark(piece));
  }
  return best.take();
}

}  // namespace zelvan
