#include "extractor/content_alignment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/random_bytes.h"

namespace zelvan {
namespace {

constexpr uint32_t kMe = 9;  // the copy whose run is being placed

using test::random_bytes;

// A file image: its bytes, and a map of which of them copies have placed.
struct Image {
  std::string bytes;
  PlacementMap map;
  ImageReader reader() const {
    return [this](uint64_t at, std::span<uint8_t> into) -> Result<void> {
      std::memcpy(into.data(), bytes.data() + at, into.size());
      return ok();
    };
  }
  Result<std::optional<Alignment>> find(const std::string& run, AlignmentWindow window) const {
    return find_alignment(map, reader(), {reinterpret_cast<const uint8_t*>(run.data()), run.size()},
                          bytes.size(), window, kMe);
  }
};

TEST(ContentAlignment, PlacesARunWhereItAloneAgrees) {
  struct Case {
    const char* why;
    uint64_t placed_from, placed_to;  // one copy (root 3) placed these bytes
    uint64_t truth, estimate;
    std::optional<Alignment> expected;
  };
  const Case cases[] = {
      {"the window fully compared: anywhere in it", 0, 200000, 70000, 60000, Alignment{70000, 3}},
      {"at the estimate: the run's own evidence, its own root", 0, 200000, 70000, 70000,
       Alignment{70000, kMe}},
      {"near the estimate, the far window not compared", 0, 80000, 70000, 70009, Alignment{70000, kMe}},
      {"16 packets beyond the estimate (the counter cannot tell): resting on what it agreed with", 0, 80000,
       70000, 70000 - kCounterCycleBytes, Alignment{70000, 3}},
      {"far from the estimate, the window not compared", 0, 80000, 70000, 60000, std::nullopt},
      {"nothing placed under the truth", 0, 50000, 70000, 70000, std::nullopt},
  };
  const std::string file = random_bytes(200000, 1);
  for (const auto& c : cases) {
    Image image{file, {}};
    image.map.set(c.placed_from, c.placed_to, Standing::single, 3, 1);
    const std::string run = file.substr(c.truth, 6000);
    const AlignmentWindow window{c.estimate - 3000, c.estimate + 40000, c.estimate, run.size()};
    auto found = image.find(run, window);
    ASSERT_TRUE(found) << c.why;
    EXPECT_EQ(*found, c.expected) << c.why;
  }
}

TEST(ContentAlignment, NeverGuessesInContentThatRepeats) {
  const std::string block = random_bytes(1000, 2);
  struct Case {
    const char* why;
    std::string file;
  };
  std::string blocks;
  for (int i = 0; i < 100; ++i) blocks += block;
  const Case cases[] = {
      {"zeros", std::string(100000, '\0')},
      {"a short pattern",
       [] {
         std::string s;
         while (s.size() < 100000) s += "ab";
         return s;
       }()},
      {"a kilobyte block repeated", blocks},
  };
  for (const auto& c : cases) {
    Image image{c.file, {}};
    image.map.set(0, c.file.size(), Standing::confirmed);
    const std::string run = c.file.substr(50000, 5000);
    for (const uint64_t estimate : {uint64_t{50000}, uint64_t{49000}}) {
      auto found = image.find(run, {estimate - 2000, estimate + 20000, estimate, run.size()});
      ASSERT_TRUE(found) << c.why;
      EXPECT_FALSE(*found) << c.why << " at estimate " << estimate;
    }
  }
}

TEST(ContentAlignment, ComparesOnlyWithPlacedBytes) {
  // Tentative bytes, at an estimate, back nothing; holes read as zeros and are not compared.
  const std::string file = random_bytes(100000, 3);
  Image image{file, {}};
  image.map.set(0, 100000, Standing::tentative);
  const std::string run = file.substr(40000, 5000);
  auto found = image.find(run, {39000, 41000, 40000, run.size()});
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  image.map.set(40000, 44000, Standing::confirmed);
  found = image.find(run, {39000, 41000, 40000, run.size()});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (Alignment{40000, kMe}));
}

TEST(ContentAlignment, ARunEndsInsideTheFile) {
  // The window reaches past where the run could end; only the offset that ends it at the file's
  // last byte remains, which the placed bytes confirm.
  const std::string file = random_bytes(60000, 4);
  Image image{file, {}};
  image.map.set(0, 60000, Standing::single, 3, 1);
  const std::string run = file.substr(50000);
  auto found = image.find(run, {20000, 200000, 30000, run.size()});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (Alignment{50000, 3}));
}

}  // namespace
}  // namespace zelvan
