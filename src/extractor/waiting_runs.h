// WaitingRuns: the runs of one version that could not be placed when they came, waiting for
// later copies to place bytes they can be aligned with. Their bytes wait in the store's spill
// file (spill_file.h); this holds where each run lies there and what is known of its place.
//
// Each placed run gives the others more to agree with, so place() tries the runs again until a
// round places none. Runs of one copy's epoch lie at known distances from each other and follow
// the first of them that finds its place; the run after such an epoch then lies only its own
// loss away from a known place.
//
// Threading: belongs to the assembling store, on the session's worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/result.h"
#include "extractor/content_alignment.h"
#include "extractor/copy_footing.h"
#include "extractor/spill_file.h"

namespace zelvan {

struct WaitingRun {
  uint32_t copy = 0;
  uint32_t epoch = 0;        // runs of one copy and epoch lie at known distances from each other
  uint64_t estimate = 0;     // where the loss evidence put it
  uint64_t below = 0;        // how far below and above the estimate it may lie
  uint64_t above = 0;
  CopyFooting::EpochLink link;
  uint64_t spill_at = 0;     // where its bytes are in the spill file
  uint64_t size = 0;
  // The version's placed and confirmed bytes when it was last tried: with nothing new placed,
  // trying again cannot succeed.
  uint64_t tried_at = UINT64_MAX;
};

class WaitingRuns {
 public:
  void add(const WaitingRun& run) { runs_.push_back(run); }
  bool empty() const { return runs_.empty(); }
  void clear() { runs_.clear(); }
  // Takes out the runs of `copy` (a copy that moves to another version).
  std::vector<WaitingRun> take_copy(uint32_t copy);
  // Adds runs that come from another version: they are tried afresh.
  void add_moved(std::vector<WaitingRun> runs);

  // Places a run at `offset` resting on `root`; false stops the placing (an error).
  using PlaceRun = std::function<Result<void>(const WaitingRun& run, uint64_t offset, uint32_t root)>;
  // Tries every run, round after round, against the version's map and bytes; `head` is a buffer
  // of at least kCompareLength bytes. `progress` is the version's placed and confirmed bytes.
  [[nodiscard]] Result<void> place(const PlacementMap& map, const ImageReader& read, uint64_t file_size,
                                   const SpillFile& spill, std::span<uint8_t> head,
                                   const std::function<uint64_t()>& progress, const PlaceRun& place_run);

 private:
  std::vector<WaitingRun> runs_;  // in stream order
};

}  // namespace zelvan
