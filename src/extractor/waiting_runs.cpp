#include "extractor/waiting_runs.h"

#include <algorithm>

namespace zelvan {

std::vector<WaitingRun> WaitingRuns::take_copy(uint32_t copy) {
  std::vector<WaitingRun> taken;
  std::erase_if(runs_, [&](const WaitingRun& w) {
    if (w.copy != copy) return false;
    taken.push_back(w);
    return true;
  });
  return taken;
}

void WaitingRuns::add_moved(std::vector<WaitingRun> runs) {
  for (WaitingRun& w : runs) {
    w.tried_at = UINT64_MAX;
    runs_.push_back(w);
  }
}

void WaitingRuns::in_image(const WaitingRun& run,
                           const std::function<void(uint64_t from, uint64_t to)>& each) {
  uint64_t from = 0;
  for (const WaitingRun::Spilled& piece : run.spilled) {
    if (piece.at > from) each(run.image_at + from, run.image_at + piece.at);
    from = piece.at + piece.size;
  }
  if (run.size > from) each(run.image_at + from, run.image_at + run.size);
}

Result<void> WaitingRuns::read_run(const WaitingRun& run, const ImageReader& read, const SpillFile& spill,
                                   std::span<uint8_t> into, uint64_t from) {
  if (from >= run.size) return ok();
  const uint64_t end = from + std::min<uint64_t>(into.size(), run.size - from);  // in the run
  Result<void> done = ok();
  in_image(run, [&](uint64_t image_from, uint64_t image_to) {
    const uint64_t a = std::max(image_from - run.image_at, from), b = std::min(image_to - run.image_at, end);
    if (done && a < b) {
      done = read(run.image_at + a, into.subspan(static_cast<size_t>(a - from), static_cast<size_t>(b - a)));
    }
  });
  if (!done) return done;
  for (const WaitingRun::Spilled& piece : run.spilled) {
    const uint64_t a = std::max(piece.at, from), b = std::min(piece.at + piece.size, end);
    if (a >= b) continue;
    if (auto r = spill.read(piece.spill_at + (a - piece.at),
                            into.subspan(static_cast<size_t>(a - from), static_cast<size_t>(b - a)));
        !r) {
      return r;
    }
  }
  return ok();
}

Result<void> WaitingRuns::place(const PlacementMap& map, const ImageReader& read, uint64_t file_size,
                                const SpillFile& spill, std::span<uint8_t> buffer, std::span<uint8_t> region,
                                const std::function<uint64_t()>& progress, const PlaceRun& place_run) {
  // Runs wait in stream order, so one pass in order also places the runs whose range narrowed
  // because the run before them was placed earlier in the same pass. Placed runs are marked
  // (size 0) and swept out after each pass.
  const auto placed = [](const WaitingRun& w) { return w.size == 0; };
  for (bool placed_any = true; placed_any && !runs_.empty();) {
    placed_any = false;
    for (size_t i = 0; i < runs_.size(); ++i) {
      WaitingRun& candidate = runs_[i];
      const uint64_t now = progress();
      if (placed(candidate) || candidate.tried_at == now) continue;
      candidate.tried_at = now;
      const WaitingRun w = candidate;
      const std::span<uint8_t> first =
          buffer.first(static_cast<size_t>(std::min<uint64_t>(w.size, kCompareLength)));
      if (auto r = read_run(w, read, spill, first); !r) return r;
      const AlignmentWindow window{w.estimate > w.below ? w.estimate - w.below : 0, w.estimate + w.above,
                                   w.estimate, w.size};
      auto found = find_alignment(map, read, first, file_size, window, w.copy, region);
      if (!found) return found.error_value();
      if (!*found) continue;
      placed_any = true;
      const int64_t moved = static_cast<int64_t>((*found)->offset) - static_cast<int64_t>(w.estimate);
      const uint32_t group_root = (*found)->root;
      for (WaitingRun& other : runs_) {
        if (placed(other) || other.copy != w.copy) continue;
        const int64_t at = static_cast<int64_t>(other.estimate) + moved;
        if (other.epoch == w.epoch) {
          const WaitingRun taken = other;
          other.size = 0;
          if (at >= 0) {
            if (auto r = place_run(taken, static_cast<uint64_t>(at), group_root); !r) return r;
          }
        } else if (other.link.previous_epoch == w.epoch) {
          other.estimate = static_cast<uint64_t>(std::max<int64_t>(0, at));
          other.below = other.link.own_below;
          other.above = other.link.own_above;
          other.link.previous_epoch = UINT32_MAX;
          other.tried_at = UINT64_MAX;
        }
      }
    }
    std::erase_if(runs_, placed);
  }
  return ok();
}

}  // namespace zelvan
