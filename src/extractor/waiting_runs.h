// WaitingRuns: the runs of one version that could not be placed when they came, waiting for
// later copies to place bytes they can be aligned with. A run's bytes wait where they cost no
// second write: those that filled holes of the version's image, at the run's estimate, are read
// back from there; only those that found no hole wait in the store's spill file (spill_file.h).
// The store moves a run's bytes to the spill file before anything writes other bytes over them
// in the image (AssemblingStore::save_waiting_runs), so a run read back is the run that came.
// This holds where each run's bytes are and what is known of its place.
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
  uint32_t epoch = 0;     // runs of one copy and epoch lie at known distances from each other
  uint64_t estimate = 0;  // where the loss evidence put it
  uint64_t below = 0;     // how far below and above the estimate it may lie
  uint64_t above = 0;
  CopyFooting::EpochLink link;
  uint64_t size = 0;
  // Where its bytes are: at image_at in the version's image, except the pieces in the spill
  // file (in order, not overlapping).
  uint64_t image_at = 0;
  struct Spilled {
    uint64_t at = 0;  // in the run
    uint64_t size = 0;
    uint64_t spill_at = 0;
  };
  std::vector<Spilled> spilled;
  // The version's placed and confirmed bytes when it was last tried: with nothing new placed,
  // trying again cannot succeed.
  uint64_t tried_at = UINT64_MAX;
};

class WaitingRuns {
 public:
  void add(WaitingRun run) { runs_.push_back(std::move(run)); }
  // The runs, to move their bytes out of the image's way (sizes and order are not to change).
  std::span<WaitingRun> runs() { return runs_; }
  bool empty() const { return runs_.empty(); }
  void clear() { runs_.clear(); }
  // Takes out the runs of `copy` (a copy that moves to another version).
  std::vector<WaitingRun> take_copy(uint32_t copy);
  // Adds runs that come from another version: they are tried afresh.
  void add_moved(std::vector<WaitingRun> runs);

  // Places a run at `offset` resting on `root`; false stops the placing (an error).
  using PlaceRun = std::function<Result<void>(const WaitingRun& run, uint64_t offset, uint32_t root)>;
  // Tries every run, round after round, against the version's map and bytes; `buffer` holds at
  // least kCompareLength bytes, `region` at least kAlignmentRegion (find_alignment's). `progress`
  // is the version's placed and confirmed bytes.
  [[nodiscard]] Result<void> place(const PlacementMap& map, const ImageReader& read, uint64_t file_size,
                                   const SpillFile& spill, std::span<uint8_t> buffer,
                                   std::span<uint8_t> region, const std::function<uint64_t()>& progress,
                                   const PlaceRun& place_run);

  // The run's bytes from `from` on (into.size() of them, or up to its end when that is nearer),
  // from the version's image (`read`) and the spill file.
  [[nodiscard]] static Result<void> read_run(const WaitingRun& run, const ImageReader& read,
                                             const SpillFile& spill, std::span<uint8_t> into,
                                             uint64_t from = 0);
  // Calls `each` with every part of the run that waits in the image: [from, to) in the image.
  static void in_image(const WaitingRun& run, const std::function<void(uint64_t from, uint64_t to)>& each);

 private:
  std::vector<WaitingRun> runs_;  // in stream order
};

}  // namespace zelvan
