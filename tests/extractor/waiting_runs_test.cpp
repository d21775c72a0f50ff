// Where a waiting run's bytes are read back from: the image where they filled holes, the spill
// file elsewhere.
#include "extractor/waiting_runs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/memory_fs.h"
#include "support/random_bytes.h"

namespace zelvan {
namespace {

TEST(WaitingRuns, AnyPartOfARunReadsAsTheRunThatCame) {
  // Random runs, cut into pieces that wait in the image and pieces spilled, read back from any
  // place in any size: the bytes are always the run's own.
  test::MemoryFs fs;
  ASSERT_TRUE(fs.make_folder("/out"));
  SpillFile spill("/out", fs);
  std::string image = test::random_bytes(40000, 1);
  const ImageReader read = [&image](uint64_t at, std::span<uint8_t> into) -> Result<void> {
    std::memcpy(into.data(), image.data() + at, into.size());
    return ok();
  };
  for (uint32_t seed = 0; seed < 200; ++seed) {
    std::mt19937 random(seed);
    const auto pick = [&](uint64_t from, uint64_t to) {
      return std::uniform_int_distribution<uint64_t>(from, to)(random);
    };
    WaitingRun run;
    run.size = pick(1, 5000);
    run.image_at = pick(0, image.size() - run.size);
    const std::string came = test::random_bytes(run.size, seed + 7);
    for (uint64_t at = 0; at < run.size;) {
      const uint64_t size = std::min<uint64_t>(pick(1, 1500), run.size - at);
      if (pick(0, 1) == 0) {
        auto spilled = spill.append({reinterpret_cast<const uint8_t*>(came.data()) + at, size});
        ASSERT_TRUE(spilled);
        run.spilled.push_back({at, size, *spilled});
      } else {
        image.replace(run.image_at + at, size, came, at, size);
      }
      at += size;
    }
    const uint64_t from = pick(0, run.size + 10);
    std::vector<uint8_t> into(pick(1, 6000), 0xEE);
    ASSERT_TRUE(WaitingRuns::read_run(run, read, spill, into, from));
    const size_t got = from >= run.size ? 0 : std::min<size_t>(into.size(), run.size - from);
    EXPECT_EQ(std::string(into.begin(), into.begin() + static_cast<ptrdiff_t>(got)),
              got == 0 ? std::string() : came.substr(from, got))
        << "seed " << seed;
    EXPECT_EQ(std::count(into.begin() + static_cast<ptrdiff_t>(got), into.end(), 0xEE),
              static_cast<ptrdiff_t>(into.size() - got))
        << "nothing past the run's end is written, seed " << seed;
  }
}

}  // namespace
}  // namespace zelvan
