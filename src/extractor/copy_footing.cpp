#include "extractor/copy_footing.h"

#include <algorithm>

namespace zelvan {

CopyFooting::CopyFooting(std::optional<StreamPosition> body_at, uint32_t copy) {
  if (body_at) {
    footing_ = Footing::exact;
    root_ = copy;
    epoch_ = body_at->epoch;
    stream_next_ = body_at->offset;
    Epoch first;
    first.epoch = epoch_;
    first.shift = -static_cast<int64_t>(body_at->offset);
    first.footing = Footing::exact;
    first.root = root_;
    epochs_.push_back(first);
  } else {
    footing_ = Footing::unknown;
    above_ = kMaxUnboundedLoss;
    first_run_ = false;
    epoch_ = UINT32_MAX;
  }
}

CopyFooting::Epoch* CopyFooting::find(uint32_t epoch) {
  const auto it =
      std::find_if(epochs_.begin(), epochs_.end(), [&](const Epoch& e) { return e.epoch == epoch; });
  return it == epochs_.end() ? nullptr : &*it;
}

void CopyFooting::jump(const DataPiece& next) {
  first_run_ = false;
  const Epoch* known = find(next.at.epoch);
  if (known != nullptr && known->footing != Footing::unknown) {
    footing_ = known->footing;
    root_ = known->root;
    below_ = known->below;
    above_ = known->above;
    offset_ =
        static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(next.at.offset) + known->shift));
  } else {
    // A loss of unknown size: the bytes that follow start a run of their own, placed by content.
    const int64_t moved = static_cast<int64_t>(next.at.offset) - static_cast<int64_t>(stream_next_);
    const bool was_unsure = footing_ == Footing::unknown || footing_ == Footing::estimated;
    below_ = (was_unsure ? below_ : 0) + next.below;
    above_ = (was_unsure ? above_ : 0) + next.above;
    offset_ = static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(offset_) + moved));
    footing_ = Footing::unknown;
    Epoch opened;
    opened.epoch = next.at.epoch;
    opened.shift = static_cast<int64_t>(offset_) - static_cast<int64_t>(next.at.offset);
    opened.below = below_;
    opened.above = above_;
    opened.link = {epoch_, next.below, next.above};
    epochs_.push_back(opened);
  }
  epoch_ = next.at.epoch;
  stream_next_ = next.at.offset;
  if (proven()) written_ = std::max(written_, offset_);
}

uint64_t CopyFooting::placed_by_content(uint64_t run_at, const std::optional<Alignment>& found) {
  const uint64_t now = found ? found->offset : run_at;
  footing_ = found ? Footing::aligned : Footing::estimated;
  if (found) root_ = found->root;
  offset_ = offset_ - run_at + now;
  // A run placed by content tells how far the body has come, as a proven offset does.
  if (footing_ == Footing::aligned) written_ = std::max(written_, offset_);
  for (Epoch& e : epochs_) {
    if (e.epoch != epoch_) continue;
    e.footing = footing_;
    e.root = root_;
    e.below = below_;
    e.above = above_;
    e.shift += static_cast<int64_t>(now) - static_cast<int64_t>(run_at);
  }
  return now;
}

AlignmentWindow CopyFooting::window(uint64_t run_at, uint64_t size) const {
  return {run_at > below_ ? run_at - below_ : 0, run_at + above_, run_at, size};
}

CopyFooting::EpochLink CopyFooting::link() const {
  // The latest entry of the epoch: a run that came back to an epoch not yet placed opened it
  // again, from where it is now.
  for (auto e = epochs_.rbegin(); e != epochs_.rend(); ++e) {
    if (e->epoch == epoch_) return e->link;
  }
  return {};
}

}  // namespace zelvan
