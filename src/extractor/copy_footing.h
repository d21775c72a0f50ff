// CopyFooting: where the current copy's bytes lie in the file, as far as the stream tells.
//
// A copy's body arrives as runs: its bytes between two losses. The first run starts at the
// body's start, whose place in the stream the parser gives. A loss whose size the packets tell
// keeps the next run in the same epoch (StreamAligner), at a known distance. A loss of unknown
// size opens a new epoch: the run's offset is then an estimate within a range until its content
// places it (content_alignment.h), and the runs that come back to an epoch already placed lie
// where that epoch lies. The footing is a value: the store asks it where the next byte goes and
// whether that place is proven, and tells it what the stream and the content said.
//
//   CopyFooting footing(body_at, copy_id);
//   footing.advance(bytes.size());     // bytes that followed the last ones
//   footing.jump(next_piece);          // a loss before the next piece
//   if (!footing.proven()) offset = footing.placed_by_content(run_at, find_alignment(...));
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "extractor/content_alignment.h"
#include "extractor/stream_aligner.h"

namespace zelvan {

// How the offset of the current bytes is known.
enum class Footing {
  exact,      // the copy's own packets prove it
  aligned,    // its content agreed at one place only
  estimated,  // neither: the loss evidence's estimate
  unknown,    // not yet looked for (a run after a loss of unknown size)
};

class CopyFooting {
 public:
  // Where a waiting run's epoch stands to the one before it: once that one's data finds its
  // place, this run lies its own loss's range away from it.
  struct EpochLink {
    uint32_t previous_epoch = UINT32_MAX;  // none
    uint64_t own_below = 0;
    uint64_t own_above = 0;
  };

  CopyFooting() = default;
  // A copy whose body starts at `body_at` in the stream (nothing: the body's start was looked at
  // again after a cut name, and its place is not proven). `copy` is the copy's own root.
  CopyFooting(std::optional<StreamPosition> body_at, uint32_t copy);

  // `n` more bytes came right after the last ones.
  void advance(uint64_t n) {
    offset_ += n;
    stream_next_ += n;
    written_ += n;
  }
  // The next bytes begin where `next` says.
  void jump(const DataPiece& next);
  // What looking for the place of a run that starts at `run_at` (by the current footing) found:
  // its place, or nothing (it stays an estimate). Returns where the run starts now.
  uint64_t placed_by_content(uint64_t run_at, const std::optional<Alignment>& found);

  Footing footing() const { return footing_; }
  // The offset of the current bytes is proven: by the copy's packets or by content.
  bool proven() const { return footing_ == Footing::exact || footing_ == Footing::aligned; }
  // The copy a proven offset rests on.
  uint32_t root() const { return root_; }
  // The body offset of the next byte, by the current footing.
  uint64_t offset() const { return offset_; }
  // The offsets a run of `size` bytes starting at `run_at` may lie at, by the loss evidence.
  AlignmentWindow window(uint64_t run_at, uint64_t size) const;
  uint64_t below() const { return below_; }
  uint64_t above() const { return above_; }
  uint32_t epoch() const { return epoch_; }
  EpochLink link() const;
  // The body offset reached, as far as it is known for certain.
  uint64_t written() const { return written_; }
  // No loss since the body's start.
  bool first_run() const { return first_run_; }

 private:
  struct Epoch {
    uint32_t epoch = 0;
    int64_t shift = 0;  // body offset minus stream offset
    Footing footing = Footing::unknown;
    uint32_t root = 0;              // the copy an aligned footing rests on
    uint64_t below = 0, above = 0;  // the range of an unplaced footing: all losses since a known place
    EpochLink link;
  };
  Epoch* find(uint32_t epoch);

  Footing footing_ = Footing::unknown;
  uint32_t root_ = 0;
  uint64_t offset_ = 0;
  uint64_t below_ = 0, above_ = 0;  // the range of an unknown footing
  uint32_t epoch_ = 0;
  uint64_t stream_next_ = 0;  // stream offset of the next byte
  uint64_t written_ = 0;
  bool first_run_ = true;
  std::vector<Epoch> epochs_;
};

}  // namespace zelvan
