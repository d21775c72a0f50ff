#include "extractor/content_alignment.h"

#include <string.h>

#include <cstring>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace zelvan {
namespace {

// More places than this agreeing with a probe make the run ambiguous without further work.
constexpr size_t kMaxCandidates = 8;

bool is_proven(const PlacementMap::Stretch& s) {
  return s.standing && *s.standing != Standing::loose;
}

bool varied_enough(std::span<const uint8_t> probe) {
  std::array<bool, 256> seen{};
  size_t variety = 0;
  for (const uint8_t b : probe) {
    if (!seen[b]) {
      seen[b] = true;
      if (++variety >= kMinProbeVariety) return true;
    }
  }
  return false;
}

}  // namespace

Result<std::optional<uint64_t>> find_alignment(const PlacementMap& map, const ImageReader& read,
                                               std::span<const uint8_t> run, uint64_t file_size,
                                               AlignmentWindow window) {
  const std::optional<uint64_t> none;
  if (run.size() < kProbeSize || window.lowest >= file_size) return none;
  window.highest = std::min(window.highest, file_size - 1);

  std::set<uint64_t> candidates;
  std::vector<uint8_t> buffer;
  const size_t quarter = run.size() / 4;
  for (const size_t p : {size_t{0}, quarter, 2 * quarter, 3 * quarter}) {
    if (p + kProbeSize > run.size()) continue;
    const std::span<const uint8_t> probe = run.subspan(p, kProbeSize);
    if (!varied_enough(probe)) continue;
    const uint64_t from = window.lowest + p;
    const uint64_t to = std::min(window.highest + p + kProbeSize, file_size);
    for (const auto& s : map.stretches(from, to)) {
      if (!is_proven(s) || s.end - s.start < kProbeSize) continue;
      buffer.resize(s.end - s.start);
      if (auto r = read(s.start, buffer); !r) return r.error_value();
      const uint8_t* at = buffer.data();
      const uint8_t* end = buffer.data() + buffer.size();
      while (at < end) {
        const void* hit = ::memmem(at, static_cast<size_t>(end - at), probe.data(), kProbeSize);
        if (hit == nullptr) break;
        const uint64_t where = s.start + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - buffer.data());
        if (where >= p && where - p >= window.lowest && where - p <= window.highest) {
          candidates.insert(where - p);
          if (candidates.size() > kMaxCandidates) return none;
        }
        at = static_cast<const uint8_t*>(hit) + 1;
      }
    }
  }

  std::optional<uint64_t> found;
  for (const uint64_t offset : candidates) {
    uint64_t agreeing = 0;
    bool differs = false;
    const uint64_t end = std::min<uint64_t>(offset + run.size(), file_size);
    for (const auto& s : map.stretches(offset, end)) {
      if (!is_proven(s)) continue;
      buffer.resize(s.end - s.start);
      if (auto r = read(s.start, buffer); !r) return r.error_value();
      if (std::memcmp(buffer.data(), run.data() + (s.start - offset), buffer.size()) != 0) {
        differs = true;
        break;
      }
      agreeing += buffer.size();
    }
    if (differs || agreeing < kMinAgreement) continue;
    if (found) return none;  // two places agree: the content repeats
    found = offset;
  }
  return found;
}

}  // namespace zelvan
