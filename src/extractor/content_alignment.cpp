#include "extractor/content_alignment.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zelvan {
namespace {

// A window wider than this is not searched: one loss allows a sixth of it, and a run whose place
// is this unsure waits for copies that narrow it.
constexpr uint64_t kMaxRegion = uint64_t{256} << 10;

bool is_reference(const PlacementMap::Stretch& s) { return s.standing && *s.standing != Standing::tentative; }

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
                                                AlignmentWindow window, uint32_t own_root) {
  const std::optional<Alignment> none;
  const size_t length = std::min(run.size(), kCompareLength);
  if (length < kMinAgreement || file_size < length) return none;
  const uint64_t lowest = window.lowest;
  const uint64_t whole = std::max<uint64_t>(window.length, length);
  if (file_size < whole) return none;
  const uint64_t highest = std::min(window.highest, file_size - whole);
  if (lowest > highest || highest - lowest + length > kMaxRegion) return none;

  const uint64_t region_end = highest + length;
  std::vector<PlacementMap::Stretch> refs;
  for (const auto& s : map.stretches(lowest, region_end)) {
    if (is_reference(s)) refs.push_back(s);
  }
  if (refs.empty()) return none;

  // Which bytes of the region are placed, and the region's bytes; reused from call to call.
  const size_t region = static_cast<size_t>(region_end - lowest);
  thread_local std::vector<uint8_t> placed, image;
  placed.assign(region, 0);
  for (const auto& s : refs) {
    std::memset(placed.data() + (s.start - lowest), 1, static_cast<size_t>(s.end - s.start));
  }
  image.resize(region);
  if (auto r = read(lowest, image); !r) return r.error_value();

  // Placed bytes under the run at each offset, kept as the run slides along.
  std::vector<uint32_t> overlaps(static_cast<size_t>(highest - lowest + 1));
  uint32_t under = 0;
  for (size_t i = 0; i < length; ++i) under += placed[i];
  for (size_t k = 0; k < overlaps.size(); ++k) {
    overlaps[k] = under;
    if (k + 1 < overlaps.size()) under += placed[k + length] - placed[k];
  }
  const auto overlap = [&](uint64_t offset) { return overlaps[static_cast<size_t>(offset - lowest)]; };

  bool every_offset_tested = true;
  std::optional<uint64_t> found;
  size_t first_ref = 0;
  for (uint64_t offset = lowest; offset <= highest; ++offset) {
    if (overlap(offset) < kMinAgreement) {
      every_offset_tested = false;
      continue;
    }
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
    if (!agrees) continue;
    if (found) return none;  // two offsets agree: the content repeats
    found = offset;
  }
  if (!found) return none;
  // The offset the loss evidence allows that lies nearest to the one found.
  uint64_t cycles = 0;
  if (*found > window.likely) cycles = (*found - window.likely + kCounterCycleBytes / 2) / kCounterCycleBytes;
  const uint64_t center = window.likely + cycles * kCounterCycleBytes;
  const uint64_t distance = *found > center ? *found - center : center - *found;
  bool near_and_sure = distance <= kHeaderSlack &&
                       overlap(*found) >= std::max<size_t>(256, std::min(kMinEstimateAgreement, length)) &&
                       varied_content(run.first(length));
  // Offsets outside the window are ruled out by the loss evidence already.
  const uint64_t near_lowest = std::max(lowest, center > kHeaderSlack ? center - kHeaderSlack : 0);
  const uint64_t near_highest = std::min(highest, center + kHeaderSlack);
  for (uint64_t o = near_lowest; near_and_sure && o <= near_highest; ++o) {
    if (overlap(o) < kMinAgreement) near_and_sure = false;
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
  if (!confirmed && !several_roots && single_root) alignment.root = *single_root;
  return std::optional<Alignment>(alignment);
}

}  // namespace zelvan
