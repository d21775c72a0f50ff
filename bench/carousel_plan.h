// The files of a benchmark carousel and their bytes.
//
// The list mixes what a data broadcast carries: many pages, icons and thumbnails of a few hundred
// bytes to 100 KB, documents and pictures, and a few media files of several MB. Files up to
// 100 KB keep their size at every scale; the larger ones share what is left of the requested
// total, so the default total of 25 MB gives files from 300 bytes to 9 MB.
//
// A few files have ambiguous content: long runs of zeros, or one 4 KiB block repeated many
// times. A copy with a hole there looks the same as a whole one unless its position is known,
// which is where an assembler that lines copies up by content goes wrong.
//
// Content is a pure function of (file, version, seed), so the generator can rebuild any copy's
// body instead of keeping the carousel in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvan::bench {

enum class Content { kRandom, kZeroRuns, kRepeatedBlock, kSparse };

struct CarouselFile {
  std::string name;
  uint64_t size = 0;
  Content content = Content::kRandom;
  bool ambiguous() const { return content != Content::kRandom; }
};

// The carousel's files in broadcast order, their sizes summing to about `total_bytes`.
std::vector<CarouselFile> carousel_plan(uint64_t total_bytes);

// The name of the file that gets a second version (same size) half-way through a recording.
inline constexpr std::string_view kChangingFile = "zelvan/2026-12/news/feature.html";

// Replaces `out` with the body of `file` in `version` (0, 1, ...) for the recording `seed`.
void fill_body(const CarouselFile& file, unsigned version, uint64_t seed, std::string& out);

}  // namespace zelvan::bench
