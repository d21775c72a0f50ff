// The record stream of a fuzz input cut as the aligner would hand it on: the losses the input
// asks for (where, how many bytes, after a continuity break or into a new epoch), the pieces
// between them, and the feeding of those pieces to a parser in runs of chosen lengths.
//
// Input: the number of losses (low 3 bits of one byte), then per loss the stream offset of the
// byte after it (u16 LE), its size in units of 23 bytes (one byte) and its kind (bit 0: after a
// continuity break, bit 1: a new epoch). The record_parser and record_store targets read their
// streams so, so one corpus serves both.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "extractor/extraction_event.h"
#include "extractor/stream_aligner.h"
#include "fuzz_input.h"

namespace zelvan::fuzz {

struct Loss {
  size_t before = 0;  // stream offset of the byte after the loss
  uint64_t gap = 0;
  bool after_break = false;
  bool new_epoch = false;
};

// One piece of the stream as the aligner would hand it: where it lies and what went before it.
struct Piece {
  size_t begin = 0;
  size_t end = 0;
  StreamPosition at;
  uint64_t below = 0;
  uint64_t above = 0;
  bool after_break = false;
};

inline std::vector<Loss> read_losses(InputFields& fields) {
  std::vector<Loss> losses(fields.byte() & 7);
  for (Loss& loss : losses) {
    loss.before = fields.u16();
    loss.gap = uint64_t{fields.byte()} * 23;
    const uint8_t kind = fields.byte();
    loss.after_break = (kind & 1) != 0;
    loss.new_epoch = (kind & 2) != 0;
  }
  return losses;
}

inline std::vector<Piece> pieces_of(size_t stream_size, std::vector<Loss> losses) {
  std::sort(losses.begin(), losses.end(), [](const Loss& a, const Loss& b) { return a.before < b.before; });
  std::vector<Piece> pieces;
  Piece current;
  for (const Loss& loss : losses) {
    const size_t cut = std::min(loss.before, stream_size);
    if (cut > current.begin) {
      current.end = cut;
      pieces.push_back(current);
      const StreamPosition next{current.at.epoch, current.at.offset + (cut - current.begin)};
      current = Piece{cut, cut, next};
    }
    current.at.offset += loss.gap;
    if (loss.new_epoch) {
      ++current.at.epoch;
      current.below += loss.gap;
      current.above += loss.gap + 184;
    }
    current.after_break = current.after_break || loss.after_break;
  }
  if (stream_size > current.begin) {
    current.end = stream_size;
    pieces.push_back(current);
  }
  return pieces;
}

// Feeds each piece to `parser` cut into runs of the lengths `next_run` gives; what a piece
// carries about the loss before it goes with its first run only.
template <class Parser, class NextRun>
void feed_pieces(Parser& parser, std::span<const uint8_t> stream, const std::vector<Piece>& pieces,
                 NextRun next_run, std::vector<ExtractionEvent>& events) {
  for (const Piece& piece : pieces) {
    for (size_t pos = piece.begin; pos < piece.end;) {
      const size_t run = std::min(next_run(), piece.end - pos);
      DataPiece data{stream.subspan(pos, run),
                     StreamPosition{piece.at.epoch, piece.at.offset + (pos - piece.begin)}};
      if (pos == piece.begin) {
        data.below = piece.below;
        data.above = piece.above;
        data.after_break = piece.after_break;
      }
      parser.feed(data, events);
      pos += run;
    }
  }
}

// Mostly packet-sized runs, now and then tiny ones that end inside a magic or a header.
inline size_t random_run_length(DerivedRandom& random) {
  const uint64_t r = random.next();
  return static_cast<size_t>((r & 3) == 0 ? 1 + (r >> 8) % 7 : 1 + (r >> 8) % 400);
}

}  // namespace zelvan::fuzz
