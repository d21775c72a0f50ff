#include "extractor/version_image.h"

#include <algorithm>
#include <cstring>

namespace zelvan {
namespace {

size_t first_difference(const uint8_t* a, const uint8_t* b, size_t size) {
  size_t i = 0;
  constexpr size_t kBlock = 64;
  while (i + kBlock <= size && std::memcmp(a + i, b + i, kBlock) == 0) i += kBlock;
  while (i < size && a[i] == b[i]) ++i;
  return i;
}

bool proven(const PlacementMap::Stretch& s) { return s.standing && *s.standing != Standing::tentative; }

// How many of the `size` bytes at `at` in the image agree with `data` from the first on, read
// into `scratch` a piece at a time.
Result<size_t> agreeing_bytes(const ImageFile& image, uint64_t at, const uint8_t* data, size_t size,
                              std::span<uint8_t> scratch) {
  for (size_t done = 0; done < size;) {
    const std::span<uint8_t> piece = scratch.first(std::min(scratch.size(), size - done));
    if (auto r = image.read_at(at + done, piece); !r) return r.error_value();
    const size_t same = first_difference(piece.data(), data + done, piece.size());
    done += same;
    if (same < piece.size()) return done;
  }
  return size;
}

}  // namespace

void CopyTrace::changed(PlacementMap::Stretch was, uint64_t from, uint64_t to) {
  // Tentative bytes that proven ones replaced go back to being missing: they backed nothing.
  if (was.standing == Standing::tentative) was.standing.reset();
  was.start = from;
  was.end = to;
  changes_.push_back(was);
}

void CopyTrace::hold(uint64_t from, uint64_t to, uint32_t root) {
  if (from == to) return;
  if (!held_.empty() && held_.back().end == from && held_.back().root == root) {
    held_.back().end = to;
  } else {
    held_.push_back({from, to, root});
  }
}

VersionImage::VersionImage(uint64_t size, std::string part_name, FileIdentity identity)
    : size_(size), part_name_(std::move(part_name)), identity_(identity) {}

VersionImage::VersionImage(const State& state)
    : size_(state.size),
      part_name_(state.part_name),
      identity_(state.identity),
      copies_(state.copies),
      contested_(state.contested),
      complete_(state.complete) {
  for (const PlacementMap::Stretch& s : state.stretches) map_.restore(s);
}

VersionImage::State VersionImage::state() const {
  State state;
  state.size = size_;
  state.part_name = part_name_;
  state.identity = identity_;
  map_.each_stretch(0, size_, [&state](const PlacementMap::Stretch& s) {
    if (s.standing) state.stretches.push_back(s);
    return true;
  });
  state.copies = copies_;
  state.contested = contested_;
  state.complete = complete_;
  return state;
}

Result<VersionImage::Placed> VersionImage::place(const ImageFile& image, uint64_t offset,
                                                 std::span<const uint8_t> bytes, const Placer& who,
                                                 CopyTrace* trace, std::span<uint8_t> scratch) {
  if (offset >= size_) return Placed{};
  const uint64_t end = std::min<uint64_t>(offset + bytes.size(), size_);
  const auto hold = [&](uint64_t from, uint64_t to) {
    if (trace != nullptr && who.root) trace->hold(from, to, *who.root);
  };
  // A hole, or tentative bytes that proven ones replace: the copy's bytes go in.
  // `there`: the image holds these bytes already, and is not written again.
  const auto fill = [&](const PlacementMap::Stretch& s, const uint8_t* data,
                        bool there = false) -> Result<void> {
    if (!there) {
      if (auto r = image.write_at(s.start, {data, static_cast<size_t>(s.end - s.start)}); !r) return r;
    }
    if (trace != nullptr) trace->changed(s, s.start, s.end);
    map_.set(s.start, s.end, who.root ? Standing::single : Standing::tentative, who.root.value_or(0),
             who.copy);
    hold(s.start, s.end);
    if (trace != nullptr && who.root) trace->contributed_ = true;
    return ok();
  };
  // The map changes as the bytes go in: the stretches are taken first, into a kept vector.
  map_.stretches(offset, end, under_);
  for (const PlacementMap::Stretch& s : under_) {
    const uint8_t* data = bytes.data() + (s.start - offset);
    const size_t size = static_cast<size_t>(s.end - s.start);
    if (!s.standing) {
      if (auto r = fill(s, data); !r) return r.error_value();
      continue;
    }
    // An estimate never replaces placed bytes, and backs none.
    if (!who.root) continue;
    if (*s.standing == Standing::tentative) {
      // Tentative bytes at the right place are these bytes already: the image is not written
      // again where they agree.
      auto same = agreeing_bytes(image, s.start, data, size, scratch);
      if (!same) return same.error_value();
      if (auto r = fill(s, data, *same == size); !r) return r.error_value();
      continue;
    }
    // A proven byte: the two copies agree on it, or they are of different versions.
    auto agreeing = agreeing_bytes(image, s.start, data, size, scratch);
    if (!agreeing) return agreeing.error_value();
    const size_t same = *agreeing;
    hold(s.start, s.start + same);
    if (same > 0 && *s.standing == Standing::single && s.root != *who.root && s.copy != who.copy) {
      if (trace != nullptr) {
        trace->changed(s, s.start, s.start + same);
        trace->contributed_ = true;
      }
      map_.set(s.start, s.start + same, Standing::confirmed);
    }
    if (same < size) return Placed{true, s.start + same};
  }
  return Placed{};
}

void VersionImage::take_back(const std::vector<PlacementMap::Stretch>& changes) {
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) map_.restore(*it);
}

Result<bool> VersionImage::agrees_with(const ImageFile& image, const std::vector<CopyTrace::Held>& held,
                                       const ImageFile& from, std::span<uint8_t> scratch) const {
  const size_t piece = scratch.size() / 2;
  const std::span<uint8_t> mine = scratch.first(piece), theirs = scratch.subspan(piece, piece);
  Result<bool> agrees = true;
  for (const CopyTrace::Held& h : held) {
    map_.each_stretch(h.start, h.end, [&](const PlacementMap::Stretch& s) {
      if (!proven(s)) return true;
      for (uint64_t at = s.start; at < s.end;) {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(piece, s.end - at));
        if (auto r = from.read_at(at, {mine.data(), size}); !r) {
          agrees = r.error_value();
          return false;
        }
        if (auto r = image.read_at(at, {theirs.data(), size}); !r) {
          agrees = r.error_value();
          return false;
        }
        if (std::memcmp(mine.data(), theirs.data(), size) != 0) {
          agrees = false;
          return false;
        }
        at += size;
      }
      return true;
    });
    if (!agrees || !*agrees) return agrees;
  }
  return agrees;
}

}  // namespace zelvan
