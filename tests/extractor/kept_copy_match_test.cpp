// KeptCopyMatch: a copy compared with the kept file is rebuilt byte for byte from its literal
// bytes and its references, and its literal bytes are what the kept file lacks.
#include "extractor/kept_copy_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/memory_fs.h"

namespace zelvan {
namespace {

// Cuts the half-open ranges [from, to) out of bytes, so {{1000, 1500}} takes 500 bytes away. The
// holes must be in rising order and must not overlap: from - pos is unsigned, and a hole starting
// before pos would wrap to a huge count.
std::string without(const std::string& bytes, std::vector<std::pair<size_t, size_t>> holes) {
  std::string out;
  size_t pos = 0;
  for (const auto& [from, to] : holes) {
    out += bytes.substr(pos, from - pos);
    pos = to;
  }
  return out + bytes.substr(pos);
}

TEST(KeptCopyMatch, RebuildsTheCopyAndWritesWhatTheKeptFileLacks) {
  // A fixed seed makes a failure repeat. Random bytes keep one stretch from looking like another,
  // so the expected literal counts follow from the holes alone.
  std::mt19937_64 random(11);
  std::string body(300000, '\0');
  for (auto& c : body) c = static_cast<char>(random());
  std::string other(body.size(), '\0');
  for (auto& c : other) c = static_cast<char>(random());
  struct Case {
    const char* what;
    std::string kept;
    std::string copy;
    uint64_t literal_at_least;
    uint64_t literal_at_most;
  };
  // The bounds count what the copy has and the kept file lacks; holes in the copy itself cost
  // nothing. With overlapping holes the kept file lacks 1000 to 1500 and the copy lacks 1200 to
  // 1800, so only 1000 to 1200 must be literal: 200 bytes, with up to kStep more allowed.
  const std::vector<Case> cases = {
      {"the same bytes", body, body, 0, 0},
      {"the kept copy lost bytes", without(body, {{1000, 1500}}), body, 500, 500},
      {"the new copy lost bytes", body, without(body, {{2000, 2600}, {90000, 91000}}), 0, 0},
      {"both lost, apart", without(body, {{1000, 1500}, {200000, 201840}}),
       without(body, {{5000, 5184}, {150000, 160000}}), 500 + 1840, 500 + 1840},
      {"both lost, overlapping", without(body, {{1000, 1500}}), without(body, {{1200, 1800}}), 200,
       200 + KeptCopyMatch::kStep},
      {"the kept file is a cut copy", body.substr(0, 50000), body, body.size() - 50000, body.size() - 50000},
      {"the new copy is cut", body, body.substr(0, 123456), 0, 0},
      {"another version of the same size", other, body, body.size(), body.size()},
  };
  for (const Case& c : cases) {
    for (const size_t run : {size_t{1}, size_t{184}, size_t{70000}}) {
      // Only the copy cut to 123456 bytes is short enough to go through one byte at a time.
      if (run == 1 && c.copy.size() > 200000) continue;  // one byte at a time: slow, and the same path
      test::MemoryFs fs;
      fs.add_file("/out/k.bin", c.kept);
      auto folder = fs.open_folder("/out");
      ASSERT_TRUE(folder);
      auto kept = fs.open_file_at(folder->get(), "k.bin");
      ASSERT_TRUE(kept);
      std::vector<uint8_t> window(KeptCopyMatch::kLookAhead + KeptCopyMatch::kNeedle);
      KeptCopyMatch match(std::move(*kept), c.kept.size(), window);
      std::string rebuilt;
      // Marks the bytes already delivered. A literal and a reference covering the same place would
      // write equal bytes, so comparing the result alone would not show the overlap.
      std::vector<bool> written;
      const KeptCopyMatch::Sink sink = [&](uint64_t at, std::span<const uint8_t> bytes) {
        // Literals can arrive for places beyond a stretch that is so far only referred to, so the
        // buffer grows to the end of each piece and the gap stays unwritten until fill.
        if (rebuilt.size() < at + bytes.size()) {
          rebuilt.resize(at + bytes.size());
          written.resize(at + bytes.size());
        }
        for (size_t i = 0; i < bytes.size(); ++i) {
          EXPECT_FALSE(written[at + i]) << c.what << ": byte " << at + i << " written twice";
          written[at + i] = true;
          rebuilt[at + i] = static_cast<char>(bytes[i]);
        }
        return true;
      };
      const auto* data = reinterpret_cast<const uint8_t*>(c.copy.data());
      for (size_t pos = 0; pos < c.copy.size(); pos += run) {
        ASSERT_TRUE(match.take({data + pos, std::min(run, c.copy.size() - pos)}, sink)) << c.what;
      }
      ASSERT_TRUE(match.finish(sink)) << c.what;
      // Taken before fill, which sends the referenced bytes through the same sink.
      const uint64_t literal = match.literal_bytes();
      EXPECT_GE(literal, c.literal_at_least) << c.what << ", runs of " << run;
      EXPECT_LE(literal, c.literal_at_most) << c.what << ", runs of " << run;
      ASSERT_TRUE(match.fill(sink)) << c.what;
      // Compared as a bool, so that a failure does not print two binary strings of up to 300000
      // bytes.
      EXPECT_TRUE(rebuilt == c.copy) << c.what << ", runs of " << run;
      EXPECT_EQ(fs.read("/out/k.bin"), c.kept) << "the kept file is only read";
    }
  }
}

// A kept file that cannot be read: before anything refers to it the copy is all literal; after,
// the match fails with the read's error.
TEST(KeptCopyMatch, AnUnreadableKeptFile) {
  const std::string body(600000, 'q');
  for (const bool after_references : {false, true}) {
    test::MemoryFs fs;
    fs.add_file("/out/k.bin", body);
    auto folder = fs.open_folder("/out");
    auto kept = fs.open_file_at(folder->get(), "k.bin");
    ASSERT_TRUE(kept);
    std::vector<uint8_t> window(KeptCopyMatch::kLookAhead + KeptCopyMatch::kNeedle);
    KeptCopyMatch match(std::move(*kept), body.size(), window);
    uint64_t sunk = 0;
    const KeptCopyMatch::Sink sink = [&](uint64_t, std::span<const uint8_t> bytes) {
      sunk += bytes.size();
      return true;
    };
    const auto* data = reinterpret_cast<const uint8_t*>(body.data());
    // These 1000 bytes are taken while reads still work; the rest follows once they fail.
    if (after_references) {
      ASSERT_TRUE(match.take({data, 1000}, sink));
    }
    // Set after the file is open and the match is built, so only pread fails, and only from here
    // on.
    fs.fail = [](test::MemoryFs::Call call, std::string_view) {
      return call == test::MemoryFs::Call::pread ? EIO : 0;
    };
    const bool taken =
        match.take({data + (after_references ? 1000 : 0), body.size() - (after_references ? 1000 : 0)}, sink);
    // Bytes already given as references can come only from the kept file, so the match cannot fall
    // back to literals and take itself reports the failure.
    if (after_references) {
      EXPECT_FALSE(taken);
      ASSERT_TRUE(match.read_error().has_value());
      EXPECT_EQ(match.read_error()->os_error, EIO);
    } else {
      EXPECT_TRUE(taken);
      EXPECT_TRUE(match.finish(sink));
      // All 600000 bytes reached the sink without a call to fill.
      EXPECT_EQ(sunk, body.size());
      EXPECT_TRUE(match.references().empty());
    }
  }
}

}  // namespace
}  // namespace zelvan
