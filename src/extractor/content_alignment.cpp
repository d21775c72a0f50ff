/*
 * Slides the head of a run over the offsets its window allows and compares it, at each one, with
 * the bytes already placed there. find_alignment gathers the reference stretches under the window,
 * reads that region of the image once into the caller's buffer, and uses PlacedUnder to know how
 * many reference bytes lie under the run as the offset climbs. A single match is then weighed
 * against the loss evidence, and the root it rests on is chosen. Nothing is kept between calls.
 */
#include "extractor/content_alignment.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zelvan {
namespace {

// Tentative bytes were placed by estimate, so agreeing with them proves nothing. The filter also
// lets find_alignment dereference `standing` of its references unchecked.
bool is_reference(const PlacementMap::Stretch& s) { return s.standing && *s.standing != Standing::tentative; }

// How many placed bytes (of `refs`: in order, not overlapping) lie under `length` bytes from an
// offset, kept as the offset moves up one byte at a time: the byte that leaves at the low end and
// the one that comes at the high end are each found by a cursor that only moves forward.
class PlacedUnder {
 public:
  PlacedUnder(const std::vector<PlacementMap::Stretch>& refs, uint64_t offset, size_t length)
      : refs_(refs), offset_(offset), length_(length) {
    for (const auto& s : refs) {
      // Ranges are half-open: a stretch 100 to 300 under 100 bytes from offset 250 counts 50.
      const uint64_t from = std::max(s.start, offset), to = std::min(s.end, offset + length);
      if (from < to) count_ += static_cast<size_t>(to - from);
    }
  }
  uint64_t offset() const { return offset_; }
  size_t count() const { return count_; }
  // Both lookups need the old offset: from 0 with length 64, byte 0 leaves and byte 64 enters.
  void step() {
    count_ -= placed(offset_, low_);
    count_ += placed(offset_ + length_, high_);
    ++offset_;
  }

 private:
  // `at` must not decrease between calls with the same cursor, hence one cursor for each end.
  bool placed(uint64_t at, size_t& cursor) const {
    while (cursor < refs_.size() && refs_[cursor].end <= at) ++cursor;
    return cursor < refs_.size() && refs_[cursor].start <= at;
  }
  const std::vector<PlacementMap::Stretch>& refs_;
  uint64_t offset_;
  size_t length_;
  size_t count_ = 0;
  size_t low_ = 0, high_ = 0;
};

}  // namespace

bool varied_content(std::span<const uint8_t> bytes) {
  bool seen[256] = {};
  size_t variety = 0;
  for (const uint8_t b : bytes.first(std::min(bytes.size(), kCompareLength))) {
    if (!seen[b]) {
      seen[b] = true;
      if (++variety >= 16) return true;
    }
  }
  return false;
}

Result<std::optional<Alignment>> find_alignment(const PlacementMap& map, const ImageReader& read,
                                                std::span<const uint8_t> run, uint64_t file_size,
                                                AlignmentWindow window, uint32_t own_root,
                                                std::span<uint8_t> buffer) {
  const std::optional<Alignment> none;
  const size_t length = std::min(run.size(), kCompareLength);
  if (length < kMinAgreement || file_size < length) return none;
  const uint64_t lowest = window.lowest;
  const uint64_t whole = std::max<uint64_t>(window.length, length);
  if (file_size < whole) return none;
  // The check above keeps this subtraction from wrapping below zero.
  const uint64_t highest = std::min(window.highest, file_size - whole);
  // The order matters: highest - lowest is computed only once it cannot wrap. The limit also makes
  // the region fit the caller's buffer.
  if (lowest > highest || highest - lowest + length > kAlignmentRegion) return none;

  const uint64_t region_end = highest + length;
  std::vector<PlacementMap::Stretch> refs;
  map.each_stretch(lowest, region_end, [&refs](const PlacementMap::Stretch& s) {
    if (is_reference(s)) refs.push_back(s);
    return true;
  });
  if (refs.empty()) return none;

  // The region's bytes, in the caller's buffer.
  const std::span<uint8_t> image = buffer.first(static_cast<size_t>(region_end - lowest));
  if (auto r = read(lowest, image); !r) return r.error_value();

  bool every_offset_tested = true;
  std::optional<uint64_t> found;
  size_t found_under = 0;
  size_t first_ref = 0;
  for (PlacedUnder under(refs, lowest, length);; under.step()) {
    const uint64_t offset = under.offset();
    if (under.count() < kMinAgreement) {
      // Not yet a refusal: a match close to the loss evidence can still do without this offset.
      every_offset_tested = false;
    } else {
      while (first_ref < refs.size() && refs[first_ref].end <= offset) ++first_ref;
      bool agrees = true;
      for (size_t r = first_ref; r < refs.size() && refs[r].start < offset + length; ++r) {
        const uint64_t from = std::max(refs[r].start, offset);
        const uint64_t to = std::min(refs[r].end, offset + length);
        const uint8_t* placed_bytes = image.data() + (from - lowest);
        const uint8_t* run_bytes = run.data() + (from - offset);
        // Most offsets differ at once: one byte settles them without a call.
        if (*placed_bytes != *run_bytes || std::memcmp(placed_bytes, run_bytes, to - from) != 0) {
          agrees = false;
          break;
        }
      }
      if (agrees) {
        if (found) return none;  // two offsets agree: the content repeats
        found = offset;
        found_under = under.count();
      }
    }
    if (offset == highest) break;
  }
  if (!found) return none;
  // The offset the loss evidence allows that lies nearest to the one found.
  uint64_t cycles = 0;
  // Rounds to the nearest cycle of 2944 bytes: a match 3000 above the estimate gives (3000 + 1472)
  // / 2944 = 1, so it lies 56 from its center. A match below the estimate keeps cycle 0.
  if (*found > window.likely) cycles = (*found - window.likely + kCounterCycleBytes / 2) / kCounterCycleBytes;
  const uint64_t center = window.likely + cycles * kCounterCycleBytes;
  const uint64_t distance = *found > center ? *found - center : center - *found;
  bool near_and_sure = distance <= kHeaderSlack &&
                       found_under >= std::max<size_t>(256, std::min(kMinEstimateAgreement, length)) &&
                       varied_content(run.first(length));
  // Offsets outside the window are ruled out by the loss evidence already.
  const uint64_t near_lowest = std::max(lowest, center > kHeaderSlack ? center - kHeaderSlack : 0);
  const uint64_t near_highest = std::min(highest, center + kHeaderSlack);
  if (near_and_sure && near_lowest <= near_highest) {
    // A fresh counter is needed, since the first one has already moved past these offsets.
    for (PlacedUnder under(refs, near_lowest, length);; under.step()) {
      if (under.count() < kMinAgreement) near_and_sure = false;
      if (!near_and_sure || under.offset() == near_highest) break;
    }
  }
  if (!every_offset_tested && !near_and_sure) return none;

  Alignment alignment{*found, own_root};
  if (near_and_sure && cycles == 0) return std::optional<Alignment>(alignment);
  bool confirmed = false;
  std::optional<uint32_t> single_root;
  bool several_roots = false;
  for (const auto& s : refs) {
    if (s.end <= *found || s.start >= *found + length) continue;
    if (*s.standing == Standing::confirmed) {
      confirmed = true;
    } else if (!single_root) {
      single_root = s.root;
    } else if (*single_root != s.root) {
      several_roots = true;
    }
  }
  // Matching singles of root 3 alone gives root 3; roots 3 and 5 together, or any confirmed byte,
  // leave own_root.
  if (!confirmed && !several_roots && single_root) alignment.root = *single_root;
  return std::optional<Alignment>(alignment);
}

}  // namespace zelvan
