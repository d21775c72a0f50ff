// PlacementMap: which bytes of a file being assembled are placed, and how well they are backed.
//
// Each byte of the file is a hole, or placed by one copy, or confirmed by two copies that agree
// on it:
//  - loose: one copy placed it where content or an estimate put it, not where the copy's own
//    packets prove it lies;
//  - exact: one copy placed it at the offset its own packets prove;
//  - confirmed: two copies agree on it, at least one of them exact.
// A byte backed only by loose placements is never confirmed: a copy whose place was found by
// comparing content can only be as right as what it was compared with, so two such copies could
// agree on a wrong place.
//
// Spans of equal standing are kept merged, so a file that is all confirmed is one span.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "extractor/extraction_event.h"

namespace zelvan {

enum class Standing : uint8_t { loose, exact, confirmed };

class PlacementMap {
 public:
  // A stretch of the file: [start, end) with its standing, or a hole (nothing).
  struct Stretch {
    uint64_t start = 0;
    uint64_t end = 0;
    std::optional<Standing> standing;
    bool operator==(const Stretch&) const = default;
  };

  // Gives [start, end) the standing (replacing what was there).
  void set(uint64_t start, uint64_t end, Standing standing);
  // Makes [start, end) a hole again.
  void clear(uint64_t start, uint64_t end);

  // The stretches that cover [start, end), in order, holes included, cut to the range.
  std::vector<Stretch> stretches(uint64_t start, uint64_t end) const;

  uint64_t placed_bytes() const { return placed_; }
  uint64_t confirmed_bytes() const { return confirmed_; }

  // The holes of a file of `size` bytes: how many, and the first `limit` of them.
  uint64_t hole_count(uint64_t size) const;
  std::vector<MissingRange> first_holes(uint64_t size, size_t limit) const;

 private:
  struct Span {
    uint64_t end;
    Standing standing;
  };
  void account(uint64_t bytes, Standing standing, int sign);
  // Merges the span at `at` with equal neighbours that touch it.
  void merge_around(std::map<uint64_t, Span>::iterator at);

  std::map<uint64_t, Span> spans_;  // by start; never overlapping
  uint64_t placed_ = 0;
  uint64_t confirmed_ = 0;
};

}  // namespace zelvan
