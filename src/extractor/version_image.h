// VersionImage: one version of a file being assembled (its size, the part file its bytes are
// assembled in, the placement map that says which of them are placed and how well they are
// backed) and the rule by which copies' bytes go into it. The rule is made here, and only here.
//
// The rule:
//  1. A byte is confirmed only by evidence about that byte: two copies each placed it at a
//     proven offset, the two offsets resting on different roots (PlacementMap), and they agree
//     on it; or one copy was received whole (no loss, every declared byte), which is a version
//     complete on its own. A copy that agrees with another over part of a run proves that run's
//     offset, never the bytes of it that no second copy holds.
//  2. A copy that contradicts a proven byte (single or confirmed) of its version, anywhere in
//     the copy, is of another version (place() says where). The store then takes back all that
//     copy did to the version (take_back(): bytes it filled become holes again, bytes it
//     confirmed go back to the one copy that placed them) and moves the copy, with its bytes so
//     far and its waiting runs, to a version they agree with (agrees_with()) that it has not
//     contradicted, or to a new one; past eight versions of a name the copy is only read past.
//     So the copies of a version never contradict each other.
//  3. A version that cannot be told apart from another is not completed: when a waiting run of a
//     copy that is over contradicts the version, what that copy did cannot be taken back any
//     more, and the version is contested. Its bytes are still written out, as an incomplete
//     file, at the end.
//  4. A version is complete when every byte is confirmed and it is not contested, or when a copy
//     received whole has just gone into it (completable()).
//
// Why a complete file is one version that was sent: every byte of it was placed by two copies
// at offsets proven independently of each other, and they agree on it, so it is the byte those
// copies carried there; and by 2 no two copies of one version disagree anywhere they overlap.
// The one way left to mix two versions is copies of each that between them lack every byte
// where the versions differ: each such byte held by two copies of one version and by no copy of
// the other. Those copies then say exactly what copies of a single version would say, and no
// rule could tell; any copy that holds a differing byte of each version contradicts one of them
// and goes elsewhere. Where safety and yield pull apart, safety wins: a disagreement is never
// settled in favour of one side (no "packet out of place" is assumed), a copy that disagrees
// starts a version of its own even where the disagreement was a misplaced packet (the file then
// waits for more copies), and bytes that one copy alone holds stay unconfirmed, so a file whose
// copies are all damaged needs at least three of them.
//
// State kept between runs: a version is plain values (State) that can be captured and restored
// as they are; its bytes are the part file's. The roots and copies in the map are the store's
// copy numbers: a restored version must keep its numbers apart from the new run's copies.
//
// Threading: belongs to the assembling store, on the session's worker thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "extractor/image_file.h"
#include "extractor/output_folder.h"
#include "extractor/placement_map.h"

namespace zelvan {

// Whose bytes are being placed, and how their offset is known.
struct Placer {
  uint32_t copy = 0;
  std::optional<uint32_t> root;  // the copy the offset rests on; nothing: an estimate
};

// What the current copy did to its version, to be taken back if it turns out to be of another
// version, and what it holds there at proven offsets, to move it.
class CopyTrace {
 public:
  // A stretch the copy holds at a proven offset.
  struct Held {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t root = 0;
  };

  const std::vector<Held>& held() const { return held_; }
  // The copy placed or confirmed bytes.
  bool contributed() const { return contributed_; }
  // Takes what the copy did and holds, leaving the trace empty (but still `contributed`).
  std::vector<PlacementMap::Stretch> take_changes() { return std::exchange(changes_, {}); }
  std::vector<Held> take_held() { return std::exchange(held_, {}); }

 private:
  friend class VersionImage;
  void changed(PlacementMap::Stretch was, uint64_t from, uint64_t to);
  void hold(uint64_t from, uint64_t to, uint32_t root);

  std::vector<PlacementMap::Stretch> changes_;  // each stretch as it was before, in order
  std::vector<Held> held_;
  bool contributed_ = false;
};

class VersionImage {
 public:
  // Everything a version is, as plain values.
  struct State {
    uint64_t size = 0;
    std::string part_name;                         // its part file, in the file's folder
    FileIdentity identity;                         // of that part file, checked whenever it is opened again
    std::vector<PlacementMap::Stretch> stretches;  // the map's placed stretches, holes left out
    uint32_t copies = 0;                           // copies that placed or confirmed bytes in it
    bool contested = false;
    bool complete = false;
  };

  VersionImage(uint64_t size, std::string part_name, FileIdentity identity);
  // A version as it was captured.
  explicit VersionImage(const State& state);
  State state() const;

  uint64_t size() const { return size_; }
  const std::string& part_name() const { return part_name_; }
  const FileIdentity& identity() const { return identity_; }
  const PlacementMap& map() const { return map_; }
  uint32_t copies() const { return copies_; }
  bool contested() const { return contested_; }
  bool complete() const { return complete_; }

  // How placing bytes ended: all placed, or stopped where they contradict a proven byte.
  struct Placed {
    bool contradicted = false;
    uint64_t at = 0;
  };
  // Places bytes that lie at `offset` into `image` (this version's part file) by the rule:
  // holes are filled, tentative bytes replaced by proven ones, single ones confirmed where a
  // copy of another root agrees. `trace` (the current copy's; null for a waiting run of a copy
  // that is over) records what changed. The image's bytes are compared a piece of `scratch` (of
  // any size but 0) at a time. Errors are the image's.
  [[nodiscard]] Result<Placed> place(const ImageFile& image, uint64_t offset, std::span<const uint8_t> bytes,
                                     const Placer& who, CopyTrace* trace, std::span<uint8_t> scratch);
  // Takes back what a copy did, newest first.
  void take_back(const std::vector<PlacementMap::Stretch>& changes);
  // Whether the bytes `held` (read from `from`) agree with every proven byte of this version
  // (read from `image`), compared a half of `scratch` (of at least 2 bytes) from each at a time.
  // Errors are the files'.
  [[nodiscard]] Result<bool> agrees_with(const ImageFile& image, const std::vector<CopyTrace::Held>& held,
                                         const ImageFile& from, std::span<uint8_t> scratch) const;

  // A copy received whole went into it: every byte is that copy's.
  void confirm_whole() { map_.set(0, size_, Standing::confirmed); }
  void count_copy() { ++copies_; }
  // A copy that is over contradicted it.
  void contest() { contested_ = true; }
  // Whether it may be called complete now; `whole` that a copy received whole has just gone
  // into it.
  bool completable(bool whole) const {
    return !complete_ && (whole || !contested_) && map_.confirmed_bytes() == size_;
  }
  void mark_complete() { complete_ = true; }
  // A version marked complete that could not get its final name after all.
  void unmark_complete() { complete_ = false; }

 private:
  uint64_t size_ = 0;
  std::string part_name_;
  FileIdentity identity_;
  PlacementMap map_;
  std::vector<PlacementMap::Stretch> under_;  // place()'s stretches, kept from call to call
  uint32_t copies_ = 0;
  bool contested_ = false;
  bool complete_ = false;
};

}  // namespace zelvan
