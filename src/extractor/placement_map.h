// PlacementMap: which bytes of a file being assembled are placed, and how well they are backed.
//
// Each byte of the file is a hole, or placed, or confirmed:
//  - tentative: a copy put it at an estimated offset; it fills a hole for an incomplete file but
//    backs nothing;
//  - single: one copy placed it at an offset that evidence proves: the copy's own packets, or the
//    one place where its content agrees with placed bytes (content_alignment.h). The placement's
//    root is the copy whose packets the offset rests on: the copy itself, or, for a copy placed
//    by agreeing with a single copy's bytes, that copy;
//  - confirmed: two copies placed it, at offsets resting on different roots, and agree on it (or
//    one copy was received whole). Only that byte is confirmed: agreement elsewhere in the same
//    run proves the run's offset, not bytes that no second copy holds.
// Two placements that rest on the same copy prove nothing to each other: if that copy's offset
// was wrong, both are wrong in the same way.
//
// Spans of equal standing are kept merged, so a file that is all confirmed is one span.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include "extractor/extraction_event.h"

namespace zelvan {

enum class Standing : uint8_t { tentative, single, confirmed };

class PlacementMap {
 public:
  // A stretch of the file: [start, end) with its standing, or a hole (nothing).
  struct Stretch {
    uint64_t start = 0;
    uint64_t end = 0;
    std::optional<Standing> standing;
    uint32_t root = 0;  // of a single placement
    uint32_t copy = 0;  // of a single placement: the copy whose bytes these are
    bool operator==(const Stretch&) const = default;
  };

  // Gives [start, end) the standing (replacing what was there).
  void set(uint64_t start, uint64_t end, Standing standing, uint32_t root = 0, uint32_t copy = 0);
  // Makes [start, end) a hole again.
  void clear(uint64_t start, uint64_t end);
  // Puts a stretch back as it was (a hole, when it has no standing).
  void restore(const Stretch& was);

  // The stretches that cover [start, end), in order, holes included, cut to the range.
  std::vector<Stretch> stretches(uint64_t start, uint64_t end) const;
  // The same stretches into `out` (emptied first), for a caller that keeps its vector.
  void stretches(uint64_t start, uint64_t end, std::vector<Stretch>& out) const;
  // Hands each of those stretches to `visit` in turn, without a vector, until it returns false;
  // false when it did. The map must not change meanwhile.
  template <class Visit>
  bool each_stretch(uint64_t start, uint64_t end, Visit&& visit) const;

  uint64_t placed_bytes() const { return placed_; }
  uint64_t confirmed_bytes() const { return confirmed_; }

  // The holes of a file of `size` bytes: how many, and the first `limit` of them.
  uint64_t hole_count(uint64_t size) const;
  std::vector<MissingRange> first_holes(uint64_t size, size_t limit) const;

 private:
  struct Span {
    uint64_t end;
    Standing standing;
    uint32_t root;
    uint32_t copy;
    bool same_kind(const Span& other) const {
      return standing == other.standing && root == other.root && copy == other.copy;
    }
  };
  void account(uint64_t bytes, Standing standing, int sign);
  // Merges the span at `at` with equal neighbours that touch it.
  void merge_around(std::map<uint64_t, Span>::iterator at);

  std::map<uint64_t, Span> spans_;  // by start; never overlapping
  uint64_t placed_ = 0;
  uint64_t confirmed_ = 0;
};

template <class Visit>
bool PlacementMap::each_stretch(uint64_t start, uint64_t end, Visit&& visit) const {
  if (start >= end) return true;
  auto it = spans_.upper_bound(start);
  if (it != spans_.begin() && std::prev(it)->second.end > start) it = std::prev(it);
  uint64_t at = start;
  for (; it != spans_.end() && it->first < end; ++it) {
    if (it->first > at && !visit(Stretch{at, it->first, std::nullopt, 0, 0})) return false;
    const uint64_t from = std::max(at, it->first);
    const uint64_t to = std::min(end, it->second.end);
    if (!visit(Stretch{from, to, it->second.standing, it->second.root, it->second.copy})) return false;
    at = to;
  }
  return at >= end || visit(Stretch{at, end, std::nullopt, 0, 0});
}

}  // namespace zelvan
