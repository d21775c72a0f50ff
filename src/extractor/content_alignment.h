// Finding where a run of bytes belongs in a file being assembled, by its content.
//
// After a loss whose size the packets cannot tell, the bytes that follow could lie at any offset
// the loss evidence allows (the window). The run is compared with the bytes that copies placed
// at their proven offsets (exact or confirmed); it is put where it agrees with them, and only if
// that place is the one place in the window where it does.
//
// Why a wrong place is unlikely, and harmless when it happens:
//  - A candidate must agree byte for byte over at least kMinAgreement (64) bytes with proven
//    bytes and differ from none of them. For file content without repeats, the bytes at another
//    offset equal those 64 bytes by chance about once in 2^512 tries; the window allows at most
//    about 10^5 offsets.
//  - Content that repeats (runs of zeros, repeated blocks) does agree at several offsets. Probes
//    of fewer than kMinProbeVariety distinct byte values are not searched for at all, and a run
//    that agrees at two offsets of the window is not placed.
//  - A repeat that lies in a hole of the file cannot be seen, so a run can still land on the
//    wrong one of two equal blocks. It is then placed loose, and a loose byte is confirmed only
//    by an exact copy holding the same value at that offset, which is then the true value. A
//    wrong place therefore costs yield, never a file called complete with wrong bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "common/result.h"
#include "extractor/placement_map.h"

namespace zelvan {

inline constexpr size_t kMinAgreement = 64;
inline constexpr size_t kProbeSize = 32;
inline constexpr size_t kMinProbeVariety = 8;

// The offsets the run's first byte may lie at: lowest to highest, both included.
struct AlignmentWindow {
  uint64_t lowest = 0;
  uint64_t highest = 0;
};

// Reads the file's bytes at an offset (holes read as zeros; the map says which are real).
using ImageReader = std::function<Result<void>(uint64_t offset, std::span<uint8_t> into)>;

// The one offset in the window where `run` agrees with the proven bytes of the file, or nothing
// (no agreement, or more than one place agrees). Errors are the reader's.
[[nodiscard]] Result<std::optional<uint64_t>> find_alignment(const PlacementMap& map,
                                                             const ImageReader& read,
                                                             std::span<const uint8_t> run,
                                                             uint64_t file_size,
                                                             AlignmentWindow window);

}  // namespace zelvan
