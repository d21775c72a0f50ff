// Finding where a run of bytes belongs in a file being assembled, by its content.
//
// After a loss whose size the packets cannot tell, the bytes that follow could lie at any offset
// the loss evidence allows (the window). The run's first bytes (up to kCompareLength) are
// compared with the placed bytes of the file (single or confirmed, never tentative) at every
// offset of the window, and the run is placed only where it is the one offset that agrees.
//
// Why a wrong place cannot be chosen, as long as the placed bytes are right and the window holds
// the true offset (the loss evidence bounds it; see StreamAligner):
//  - When every offset of the window overlaps at least kMinAgreement (64) placed bytes, the true
//    offset is tested, and since both the run and the placed bytes are right, it agrees.
//  - Otherwise the run is placed only near an offset its own loss evidence allows: the estimate,
//    or the estimate plus a multiple of 16 full packets (the continuity counter tells lost
//    packets modulo 16 only), each within the slack of PES headers that lost packets may or may
//    not have held. Every offset near that one must have been tested, one of them must agree
//    over kMinEstimateAgreement (1024) bytes of varied content (or the whole run, when shorter,
//    but at least 256), and no other tested offset may agree. The truth lying at an offset not
//    tested would then need the file to hold the same kilobyte twice, at just the distance by
//    which the estimate erred.
//  - A wrong offset that agrees as well makes two agreeing offsets, and the run is not placed.
//    This is what content that repeats does (runs of zeros, repeated blocks, a short pattern):
//    such files stay incomplete where no copy's own packets tell the offset.
//  - A wrong offset alone can only agree if the placed bytes are wrong, and then the run is
//    placed as a copy that rests on the same root (PlacementMap), so that it can never confirm
//    them.
// With nothing to compare, or a window not covered, the run is placed at the estimate as
// tentative bytes, which fill holes of an incomplete file but back nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "common/result.h"
#include "extractor/placement_map.h"

namespace zelvan {

inline constexpr size_t kMinAgreement = 64;
inline constexpr size_t kCompareLength = 4096;
inline constexpr size_t kMinEstimateAgreement = 1024;
// How far a run may lie from its estimate because a lost packet held a PES header (9 fixed bytes,
// up to 255 optional ones, a 7-byte prefix) or did not.
inline constexpr uint64_t kHeaderSlack = 9 + 255 + 7;
// The data of 16 full packets: what a loss hides from the continuity counter.
inline constexpr uint64_t kCounterCycleBytes = 16 * 184;

// The offsets the run's first byte may lie at: lowest to highest, both included, and the one
// its own loss evidence estimates. The run, `length` bytes in all, must also end inside the
// file, which bounds the window from above for a long run.
struct AlignmentWindow {
  uint64_t lowest = 0;
  uint64_t highest = 0;
  uint64_t likely = 0;
  uint64_t length = 0;
};

struct Alignment {
  uint64_t offset = 0;
  // The copy the placement rests on: `own_root` when the offset is near the estimate itself (the
  // run's own evidence), or when it agreed with confirmed bytes or placements of several roots;
  // otherwise the root of the single placements it agreed with.
  uint32_t root = 0;
  bool operator==(const Alignment&) const = default;
};

// Whether the first kCompareLength bytes hold at least 16 different values: agreement over bytes
// this varied proves an offset, while a run of zeros or a short pattern agrees at many offsets
// and proves nothing.
bool varied_content(std::span<const uint8_t> bytes);

// Reads the file's bytes at an offset (holes read as zeros; the map says which are real).
using ImageReader = std::function<Result<void>(uint64_t offset, std::span<uint8_t> into)>;

// A window whose offsets and run's first bytes span more than this is not searched: one loss
// allows a sixth of it, and a run whose place is this unsure waits for copies that narrow it.
inline constexpr size_t kAlignmentRegion = 256 * 1024;

// The one offset in the window where `run` (the first bytes of the run) agrees with the placed
// bytes of the file, or nothing:
// no agreement, more than one, or an offset of the window with too little to compare. Errors are
// the reader's. The file's bytes under the window are read into `buffer`, which holds at least
// kAlignmentRegion bytes.
[[nodiscard]] Result<std::optional<Alignment>> find_alignment(const PlacementMap& map,
                                                              const ImageReader& read,
                                                              std::span<const uint8_t> run,
                                                              uint64_t file_size, AlignmentWindow window,
                                                              uint32_t own_root, std::span<uint8_t> buffer);

}  // namespace zelvan
