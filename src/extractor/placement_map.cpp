/*
 * Keeps the placed bytes as disjoint spans in a map ordered by start; a gap between spans is a
 * hole. set first clears its range, then inserts one span and merges it with its neighbours, and
 * restore goes through set or clear. Both pass byte changes to account, which keeps the two totals
 * in step with the spans. The hole queries walk the spans in order and look for gaps.
 */
#include "extractor/placement_map.h"

#include <algorithm>
#include <iterator>

namespace zelvan {

void PlacementMap::account(uint64_t bytes, Standing standing, int sign) {
  if (sign > 0) {
    placed_ += bytes;
    if (standing == Standing::confirmed) confirmed_ += bytes;
  } else {
    placed_ -= bytes;
    if (standing == Standing::confirmed) confirmed_ -= bytes;
  }
}

void PlacementMap::clear(uint64_t start, uint64_t end) {
  if (start >= end) return;
  auto it = spans_.upper_bound(start);
  if (it != spans_.begin()) {
    auto before = std::prev(it);
    if (before->second.end > start) {
      // Split the span that reaches into the range; its part before `start` stays.
      const Span whole = before->second;
      before->second.end = start;
      // Takes off everything from `start` to the old end; a tail beyond `end` is added back below.
      // Clearing [40, 60) in [0, 100) subtracts 60, adds 40 and leaves [0, 40) and [60, 100).
      account(whole.end - start, whole.standing, -1);
      if (whole.end > end) {
        spans_.emplace(end, Span{whole.end, whole.standing, whole.root, whole.copy});
        account(whole.end - end, whole.standing, +1);
      }
    }
  }
  // A span that began exactly at `start` was cut to an empty one above; lower_bound finds it
  // again, so the loop erases it.
  it = spans_.lower_bound(start);
  while (it != spans_.end() && it->first < end) {
    const uint64_t span_start = it->first;
    const Span span = it->second;
    it = spans_.erase(it);
    account(span.end - span_start, span.standing, -1);
    if (span.end > end) {
      spans_.emplace(end, Span{span.end, span.standing, span.root, span.copy});
      account(span.end - end, span.standing, +1);
      break;
    }
  }
}

void PlacementMap::set(uint64_t start, uint64_t end, Standing standing, uint32_t root, uint32_t copy) {
  if (start >= end) return;
  clear(start, end);
  // same_kind compares root and copy too, so leftover values here would keep touching tentative or
  // confirmed spans apart.
  if (standing != Standing::single) root = copy = 0;
  // emplace would not replace an existing key; the clear above guarantees that none is left at
  // `start`.
  auto [it, inserted] = spans_.emplace(start, Span{end, standing, root, copy});
  account(end - start, standing, +1);
  merge_around(it);
}

void PlacementMap::merge_around(std::map<uint64_t, Span>::iterator at) {
  if (at != spans_.begin()) {
    auto before = std::prev(at);
    if (before->second.end == at->first && before->second.same_kind(at->second)) {
      before->second.end = at->second.end;
      spans_.erase(at);
      // `at` was erased; going on from the merged span lets one insertion join both sides. No
      // accounting is needed, as the covered bytes stay the same.
      at = before;
    }
  }
  auto after = std::next(at);
  if (after != spans_.end() && at->second.end == after->first && at->second.same_kind(after->second)) {
    at->second.end = after->second.end;
    spans_.erase(after);
  }
}

void PlacementMap::restore(const Stretch& was) {
  if (was.standing) {
    set(was.start, was.end, *was.standing, was.root, was.copy);
  } else {
    clear(was.start, was.end);
  }
}

std::vector<PlacementMap::Stretch> PlacementMap::stretches(uint64_t start, uint64_t end) const {
  std::vector<Stretch> out;
  stretches(start, end, out);
  return out;
}

void PlacementMap::stretches(uint64_t start, uint64_t end, std::vector<Stretch>& out) const {
  out.clear();
  each_stretch(start, end, [&out](const Stretch& s) {
    out.push_back(s);
    return true;
  });
}

uint64_t PlacementMap::hole_count(uint64_t size) const {
  uint64_t count = 0, at = 0;
  for (const auto& [start, span] : spans_) {
    if (start >= size) break;
    if (start > at) ++count;
    at = std::max(at, span.end);
  }
  if (at < size) ++count;
  return count;
}

std::vector<MissingRange> PlacementMap::first_holes(uint64_t size, size_t limit) const {
  std::vector<MissingRange> holes;
  uint64_t at = 0;
  for (const auto& [start, span] : spans_) {
    if (holes.size() >= limit || start >= size) break;
    if (start > at) holes.push_back({at, start});
    // A span may reach past `size`; `at` then exceeds it and no final hole is added.
    at = std::max(at, span.end);
  }
  if (holes.size() < limit && at < size) holes.push_back({at, size});
  return holes;
}

}  // namespace zelvan
