/*
 * Checks find_alignment, which looks for the one offset in a file image where a run agrees with
 * bytes that earlier copies placed, and reports whose evidence the placement rests on. An Image
 * pairs the full contents with a placement map; its find passes both to the search through an
 * in-memory reader. Hand-picked cases cover unique matches, repeated content, unplaced bytes and
 * the end of the file. A randomized test then compares the search with aligned_by_rule, a slow
 * model that tries offsets one by one.
 */
#include "extractor/content_alignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/random_bytes.h"

namespace zelvan {
namespace {

// Differs from the roots 1 to 3 used in the maps, so the root in an answer shows whether the run
// stands on its own evidence or on another copy's.
constexpr uint32_t kMe = 9;  // the copy whose run is being placed

using test::random_bytes;

// A file image: its bytes, and a map of which of them copies have placed.
struct Image {
  std::string bytes;
  PlacementMap map;
  // Captures this, so the image must outlive the reader. Nothing checks the range: a request has
  // to lie inside bytes.
  ImageReader reader() const {
    return [this](uint64_t at, std::span<uint8_t> into) -> Result<void> {
      std::memcpy(into.data(), bytes.data() + at, into.size());
      return ok();
    };
  }
  // The outer Result fails only on an error; a run that cannot be placed is a success holding an
  // empty optional.
  Result<std::optional<Alignment>> find(const std::string& run, AlignmentWindow window) const {
    std::vector<uint8_t> buffer(kAlignmentRegion);
    return find_alignment(map, reader(), {reinterpret_cast<const uint8_t*>(run.data()), run.size()},
                          bytes.size(), window, kMe, buffer);
  }
};

TEST(ContentAlignment, PlacesARunWhereItAloneAgrees) {
  struct Case {
    const char* why;
    uint64_t placed_from, placed_to;  // one copy (root 3) placed these bytes
    uint64_t truth, estimate;
    std::optional<Alignment> expected;
  };
  // In the first case offsets 57000 to 100000 all lie over placed bytes, so a single match is
  // proof wherever it falls. With bytes placed only up to 80000, the far end of the window cannot
  // be compared, and the answer then depends on how close the match is to the estimate.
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
    // All bytes are confirmed, so a refusal can only come from the repetition, not from a lack of
    // bytes to compare with.
    image.map.set(0, c.file.size(), Standing::confirmed);
    const std::string run = c.file.substr(50000, 5000);
    // The second estimate is exactly one block off: in the kilobyte case the run fits at 49000 as
    // well as at 50000, and neither may win.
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
  // The reader still returns the true bytes here, so the run would match at 40000 if standing were
  // ignored.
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
  // The run is 10000 bytes long, so the highest usable offset is 60000 - 10000 = 50000, far below
  // the window's 200000.
  auto found = image.find(run, {20000, 200000, 30000, run.size()});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (Alignment{50000, 3}));
}

// The rule of content_alignment.h byte by byte, over the whole file: what the search, which
// slides its counts along and reads only the region's bytes, must answer for every input.
std::optional<Alignment> aligned_by_rule(const Image& image, const std::string& run, AlignmentWindow window) {
  const std::string& file = image.bytes;
  const size_t length = std::min(run.size(), kCompareLength);
  if (length < kMinAgreement || file.size() < length) return std::nullopt;
  // The whole run must end inside the file, even though only its first length bytes are compared.
  // The size check that follows also keeps the subtraction for highest from wrapping.
  const uint64_t whole = std::max<uint64_t>(window.length, length);
  if (file.size() < whole) return std::nullopt;
  const uint64_t lowest = window.lowest;
  const uint64_t highest = std::min<uint64_t>(window.highest, file.size() - whole);
  if (lowest > highest) return std::nullopt;
  // Holds pointers into stretches, which must stay alive and unchanged while they are used. Holes
  // and tentative bytes stay null.
  std::vector<const PlacementMap::Stretch*> at(file.size(), nullptr);  // the reference under a byte
  const std::vector<PlacementMap::Stretch> stretches = image.map.stretches(0, file.size());
  for (const auto& s : stretches) {
    if (!s.standing || *s.standing == Standing::tentative) continue;
    for (uint64_t i = s.start; i < s.end; ++i) at[i] = &s;
  }
  // Running totals make overlap(o) one subtraction: the number of reference bytes under the
  // compared part of a run at o.
  std::vector<size_t> before(file.size() + 1, 0);  // references before each byte
  for (size_t i = 0; i < file.size(); ++i) before[i + 1] = before[i] + (at[i] != nullptr);
  const auto overlap = [&](uint64_t o) { return before[o + length] - before[o]; };
  if (before[highest + length] == before[lowest]) return std::nullopt;

  bool every_offset_tested = true;
  std::optional<uint64_t> found;
  for (uint64_t o = lowest; o <= highest; ++o) {
    if (overlap(o) < kMinAgreement) {
      every_offset_tested = false;
      continue;
    }
    bool agrees = true;
    for (size_t i = 0; i < length && agrees; ++i) agrees = at[o + i] == nullptr || file[o + i] == run[i];
    if (!agrees) continue;
    // A second agreeing offset makes the placement ambiguous, so neither is returned.
    if (found) return std::nullopt;
    found = o;
  }
  if (!found) return std::nullopt;
  uint64_t cycles = 0;
  // Rounds to the nearest whole cycle past the estimate: a match 1.4 cycles on counts as 1, one
  // 1.6 cycles on as 2. Rounding up can put center beyond the match, so the distance is taken in
  // either direction.
  if (*found > window.likely) cycles = (*found - window.likely + kCounterCycleBytes / 2) / kCounterCycleBytes;
  const uint64_t center = window.likely + cycles * kCounterCycleBytes;
  const uint64_t distance = *found > center ? *found - center : center - *found;
  const auto first = std::span(reinterpret_cast<const uint8_t*>(run.data()), length);
  // The floor of 256 means a shorter run never qualifies: 200 bytes can overlap at most 200
  // references.
  bool near_and_sure = distance <= kHeaderSlack &&
                       overlap(*found) >= std::max<size_t>(256, std::min(kMinEstimateAgreement, length)) &&
                       varied_content(first);
  // An untested offset near the center might fit equally well, so it withdraws the certainty. The
  // slack is added to both sides because subtracting it from a small center would wrap.
  for (uint64_t o = lowest; o <= highest; ++o) {
    const bool near = o + kHeaderSlack >= center && o <= center + kHeaderSlack;
    if (near && overlap(o) < kMinAgreement) near_and_sure = false;
  }
  if (!every_offset_tested && !near_and_sure) return std::nullopt;
  if (near_and_sure && cycles == 0) return Alignment{*found, kMe};
  bool confirmed = false;
  std::vector<uint32_t> roots;
  for (size_t i = 0; i < length; ++i) {
    const PlacementMap::Stretch* s = at[*found + i];
    if (s == nullptr) continue;
    if (*s->standing == Standing::confirmed) confirmed = true;
    if (*s->standing == Standing::single && std::find(roots.begin(), roots.end(), s->root) == roots.end())
      roots.push_back(s->root);
  }
  // The run takes over another copy's root only if that root is the sole single one beneath it and
  // no byte is confirmed.
  if (!confirmed && roots.size() == 1) return Alignment{*found, roots[0]};
  return Alignment{*found, kMe};
}

TEST(ContentAlignment, AnswersByTheRuleForAnyMapRunAndWindow) {
  // Random files (some content repeated, some zeros), maps of every standing and root, runs cut
  // from the file (some with a wrong byte) and windows around, on and a counter cycle off the
  // truth.
  size_t placed = 0;
  for (uint32_t seed = 0; seed < 400; ++seed) {
    std::mt19937 random(seed);
    const auto pick = [&](uint64_t from, uint64_t to) {
      return std::uniform_int_distribution<uint64_t>(from, to)(random);
    };
    Image image{random_bytes(pick(3000, 14000), seed + 1000), {}};
    std::string& file = image.bytes;
    for (uint64_t k = pick(0, 3); k-- > 0;) {
      const uint64_t size = pick(50, 2000), from = pick(0, file.size() - size),
                     to = pick(0, file.size() - size);
      if (pick(0, 3) == 0) {
        std::fill_n(file.begin() + static_cast<ptrdiff_t>(to), size, '\0');
      } else {
        file.replace(to, size, file.substr(from, size));
      }
    }
    // Kinds 0 to 3 set nothing, leaving about four stretches in ten as holes.
    for (uint64_t start = 0; start < file.size();) {
      const uint64_t end = std::min<uint64_t>(file.size(), start + pick(1, pick(0, 1) ? 3000 : 400));
      const uint64_t kind = pick(0, 9);
      const uint32_t root = static_cast<uint32_t>(pick(1, 3));
      if (kind >= 6) image.map.set(start, end, Standing::single, root, root);
      if (kind == 4) image.map.set(start, end, Standing::tentative);
      if (kind == 5) image.map.set(start, end, Standing::confirmed);
      start = end;
    }
    const uint64_t truth = pick(0, file.size() - 100);
    std::string run =
        file.substr(truth, pick(40, std::min<uint64_t>(pick(0, 1) ? 4600 : 600, file.size() - truth)));
    // The flip always changes the byte, but one beyond the compared length need not change the
    // answer.
    if (pick(0, 4) == 0) run[pick(0, run.size() - 1)] ^= 0x20;
    uint64_t likely = truth;
    switch (pick(0, 3)) {
      case 1:
        // Lands up to 300 bytes either side of the truth: 700 to 1300 for a truth of 1000. Near
        // the start, the smaller subtraction keeps it from going below zero.
        likely = truth + pick(0, 600) - std::min<uint64_t>(truth, 300);
        break;
      case 2:
        likely = truth >= kCounterCycleBytes ? truth - kCounterCycleBytes : truth + 20;
        break;
      case 3:
        likely = pick(0, file.size());
        break;
      default:
        break;
    }
    // The lower bound stops at zero, while the upper may pass the end of the file, and the window
    // can miss the truth altogether. Braces fix the order of the draws, so a seed reproduces its
    // case.
    const AlignmentWindow window{likely - std::min<uint64_t>(likely, pick(0, 3500)), likely + pick(0, 3500),
                                 likely, pick(0, 2) == 0 ? run.size() + pick(0, 2000) : run.size()};
    auto found = image.find(run, window);
    ASSERT_TRUE(found) << "seed " << seed;
    const std::optional<Alignment> expected = aligned_by_rule(image, run, window);
    ASSERT_EQ(*found, expected) << "seed " << seed << ": truth " << truth << ", run " << run.size()
                                << ", window " << window.lowest << " to " << window.highest << " around "
                                << window.likely << ", length " << window.length;
    placed += expected.has_value();
  }
  EXPECT_GT(placed, 60u);  // the cases place runs often enough to test the answers, not only "none"
}

}  // namespace
}  // namespace zelvan
