// The single-copy store writes each byte it keeps once and nothing it does not keep: a copy
// that is not going to be kept is never synced, and what it wrote never needs to reach the
// device. Counted through the disk seam (OutputFs); the events and kept files are those of the keep
// rule, checked against a model of it over many random broadcasts.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "extractor/kept_copy_match.h"
#include "extractor/output_file.h"
#include "extractor/output_fs.h"
#include "extractor/output_store.h"
#include "record_test_helpers.h"
#include "support/file_bytes.h"
#include "support/memory_fs.h"
#include "support/scratch_dir.h"

namespace zelvan {
namespace {

using test::as_bytes;
using test::read_file;
using test::ScratchDir;
using test::StoreCopy;

std::string J(ExtractionEvent e) { return to_json(e); }

// Every byte handed to write(2) or pwrite(2), and every fsync, through the disk seam.
struct CountingFs final : RealOutputFs {
  mutable uint64_t bytes = 0;
  mutable uint64_t syncs = 0;
  Result<size_t> write(int fd, std::span<const uint8_t> data) const override {
    auto n = RealOutputFs::write(fd, data);
    if (n) bytes += *n;
    return n;
  }
  Result<size_t> pwrite(int fd, std::span<const uint8_t> data, uint64_t offset) const override {
    auto n = RealOutputFs::pwrite(fd, data, offset);
    if (n) bytes += *n;
    return n;
  }
  int fsync_once(int fd) const override {
    ++syncs;
    return RealOutputFs::fsync_once(fd);
  }
  void reset() const { bytes = syncs = 0; }
};

// One copy in a broadcast: `kept` bytes of a `declared`-byte body, cut by the next record (all
// of it when kept == declared), every byte `fill`. A cut needs more than a magic's length of the
// body left, or the next record's magic would complete the body.
struct Copy {
  std::string name;
  size_t declared = 0;
  size_t kept = 0;
  char fill = 'a';
};

// The copy as the store is handed it: cut short by the next record unless whole.
StoreCopy store_copy(const Copy& c) {
  StoreCopy copy = test::cut_copy(c.name, c.declared, std::string(c.kept, c.fill));
  if (c.kept == c.declared) copy.end = RecordEnd::complete;
  return copy;
}

// What the folder should end with, and the events about the files, by the keep rule: a complete
// copy always wins and makes later copies repeats; a truncated one replaces the file only with
// more bytes; a file from an earlier run counts as truncated.
struct Expected {
  std::vector<std::string> events;           // fileStarted and resynced left out
  std::map<std::string, std::string> files;  // content by name
  uint64_t kept_bytes = 0;                   // bytes of every copy that took the final name
  uint64_t kept_copies = 0;                  // copies that took the final name
};

Expected keep_rule(const std::vector<Copy>& copies, const std::map<std::string, std::string>& earlier) {
  Expected e;
  e.files = earlier;
  std::map<std::string, bool> complete;  // listed names: whether complete
  for (const Copy& c : copies) {
    const auto listed = complete.find(c.name);
    if (listed != complete.end() && listed->second) {
      e.events.push_back(J(event::SkippedRepeat{c.name, e.files[c.name].size()}));
      e.events.push_back(J(event::FileCompleted{c.name, e.files[c.name].size(), c.declared, false}));
      continue;
    }
    const bool truncated = c.kept < c.declared;
    const auto existing = e.files.find(c.name);
    if (existing != e.files.end() && truncated && c.kept <= existing->second.size()) {
      const bool was_truncated = listed == complete.end() || !listed->second;
      complete[c.name] = !was_truncated;
      e.events.push_back(J(event::FileCompleted{c.name, existing->second.size(), c.declared, was_truncated}));
      continue;
    }
    if (existing != e.files.end()) {
      e.events.push_back(J(event::Promoted{c.name, existing->second.size(), c.kept, truncated}));
    }
    e.files[c.name] = std::string(c.kept, c.fill);
    complete[c.name] = !truncated;
    e.kept_bytes += c.kept;
    ++e.kept_copies;
    e.events.push_back(J(event::FileCompleted{c.name, c.kept, c.declared, truncated}));
  }
  return e;
}

std::vector<std::string> without_starts(const std::vector<std::string>& events) {
  std::vector<std::string> kept;
  for (const auto& line : events) {
    if (line.find("fileStarted") == std::string::npos) kept.push_back(line);
  }
  return kept;
}

TEST(SingleCopyWrites, KeptFilesAndEventsFollowTheKeepRuleAndOnlyKeptCopiesAreWritten) {
  const CountingFs counting;
  std::mt19937 random(20261231);
  const char* names[] = {"a.bin", "b/c.bin", "d.txt"};
  for (int round = 0; round < 150; ++round) {
    std::vector<Copy> copies;
    std::map<std::string, size_t> declared;
    const int count = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
      Copy c;
      c.name = names[random() % 3];
      if (!declared.count(c.name)) declared[c.name] = 1 + random() % 400;
      c.declared = declared[c.name];
      // About a third of the copies whole, the others cut anywhere but in their last bytes
      // (where the next record's magic would end the body as content).
      c.kept = random() % 3 == 0 || c.declared < 9 ? c.declared : random() % (c.declared - 8);
      c.fill = static_cast<char>('a' + i);
      copies.push_back(c);
    }
    std::map<std::string, std::string> earlier;
    if (random() % 4 == 0) earlier["a.bin"] = std::string(random() % 300, 'o');

    ScratchDir dir;
    for (const auto& [name, content] : earlier) test::write_file(dir / name, content);
    std::vector<StoreCopy> handed;
    for (const Copy& c : copies) handed.push_back(store_copy(c));

    counting.reset();
    const auto run = test::store_copies(dir.path(), handed, 1 + random() % 700, counting);
    const Expected want = keep_rule(copies, earlier);
    const std::string why = "round " + std::to_string(round);
    ASSERT_EQ(without_starts(run.events), want.events) << why;
    for (const auto& [name, content] : want.files) {
      EXPECT_EQ(read_file(dir / name), content) << why << ", " << name;
      EXPECT_FALSE(std::filesystem::exists(dir / (name + ".zelvan-part"))) << why << ", " << name;
    }
    // Each kept byte written once, and a copy that was not kept neither written nor synced.
    EXPECT_EQ(counting.bytes, want.kept_bytes) << why;
    EXPECT_EQ(counting.syncs, want.kept_copies) << why;
  }
}

// Copies of a few versions of two files, each copy with stretches lost anywhere in its body
// (the copy is damaged there, and the next record cuts it short), some cut, some whole, some
// files left by an earlier run (a cut copy of a version, or other bytes). Versions of one name
// may have the same size. The folder ends with exactly the copies the keep rule keeps, byte for
// byte, with the rule's events; and a copy that loses writes little more than the bytes the
// kept file lacks: the bytes it shares with the kept file are not written, kept copies once.
struct LossyCopy {
  std::string name;
  int version = 0;
  std::string bytes;           // what arrives of the body
  std::vector<size_t> losses;  // body offsets (in `bytes`) where data was lost before
  uint64_t lost = 0;           // body bytes lost
  size_t declared = 0;
  bool truncated() const { return bytes.size() < declared || !losses.empty(); }
};

// The copies as the store is handed them: damaged at each loss, cut short by the next record
// unless whole.
std::vector<StoreCopy> store_copies(const std::vector<LossyCopy>& copies, const std::string& name = "") {
  std::vector<StoreCopy> handed;
  for (const LossyCopy& c : copies) {
    StoreCopy copy = test::cut_copy(name.empty() ? c.name : name, c.declared, c.bytes);
    if (!c.truncated()) copy.end = RecordEnd::complete;
    copy.damaged_at = c.losses;
    handed.push_back(std::move(copy));
  }
  return handed;
}

TEST(SingleCopyWrites, CopiesOfOneVersionWriteOnlyWhatTheKeptFileLacks) {
  const CountingFs counting;
  std::mt19937_64 random(20270101);
  const auto random_bytes = [&](size_t n) {
    std::string b(n, '\0');
    for (auto& c : b) c = static_cast<char>(random());
    return b;
  };
  const char* names[] = {"big.bin", "d/small.txt"};
  for (int round = 0; round < 40; ++round) {
    const bool large = round % 4 == 0;
    std::map<std::string, std::vector<std::string>> versions;
    for (const char* name : names) {
      const size_t size = large && name == names[0] ? kOutputBufferSize + random() % (2 * kOutputBufferSize)
                                                    : 200 + random() % 60000;
      const int count = 1 + static_cast<int>(random() % 2);
      for (int v = 0; v < count; ++v) {
        // A second version has the first one's size half of the time.
        versions[name].push_back(random_bytes(v > 0 && random() % 2 == 0 ? versions[name][0].size() : size));
      }
    }
    std::vector<LossyCopy> copies;
    const int count = 2 + static_cast<int>(random() % 6);
    for (int i = 0; i < count; ++i) {
      LossyCopy c;
      c.name = names[random() % 2];
      c.version = static_cast<int>(random() % versions[c.name].size());
      const std::string& body = versions[c.name][c.version];
      c.declared = body.size();
      // Lost stretches anywhere but in the last bytes (a loss there would end the body at the
      // next record's magic as content), or none; or the copy cut.
      const int losses = static_cast<int>(random() % 4);
      std::vector<std::pair<size_t, size_t>> holes;
      for (int l = 0; l < losses; ++l) {
        const size_t at = random() % (body.size() - 100);
        holes.push_back({at, at + 1 + random() % 3000});
      }
      std::sort(holes.begin(), holes.end());
      size_t pos = 0;
      for (auto [from, to] : holes) {
        from = std::max(from, pos);
        to = std::min(std::max(to, from + 1), body.size() - 64);
        if (from >= to) continue;
        c.bytes += body.substr(pos, from - pos);
        if (c.losses.empty() || c.losses.back() != c.bytes.size()) c.losses.push_back(c.bytes.size());
        c.lost += to - from;
        pos = to;
      }
      c.bytes += body.substr(pos);
      if (c.losses.empty() && random() % 3 == 0) c.bytes.resize(random() % (body.size() - 8));
      copies.push_back(std::move(c));
    }
    std::map<std::string, std::string> earlier;
    if (random() % 3 == 0) {
      const std::string& v0 = versions[names[0]][0];
      earlier[names[0]] = random() % 2 ? v0.substr(0, random() % v0.size()) : random_bytes(random() % 5000);
    }

    // The keep rule, and what each copy that loses may write: the bytes the kept file lacks (its
    // losses, when it is a copy of the same version) and a little around each place where the
    // two differ; a copy of another version, all of its bytes.
    struct Kept {
      std::string bytes;
      int version = -1;  // -1: an earlier run's file
      uint64_t lost = 0;
      size_t losses = 0;
    };
    std::map<std::string, Kept> kept;
    for (const auto& [name, bytes] : earlier) kept[name] = Kept{bytes, -1, 0, 0};
    std::map<std::string, bool> complete;
    std::vector<std::string> want_events;
    uint64_t kept_bytes = 0;
    uint64_t kept_copies = 0;
    uint64_t may_write = 0;
    for (const LossyCopy& c : copies) {
      const auto listed = complete.find(c.name);
      const auto existing = kept.find(c.name);
      if (listed != complete.end() && listed->second) {
        want_events.push_back(J(event::SkippedRepeat{c.name, existing->second.bytes.size()}));
        want_events.push_back(
            J(event::FileCompleted{c.name, existing->second.bytes.size(), c.declared, false}));
        continue;
      }
      if (existing != kept.end() && c.truncated() && c.bytes.size() <= existing->second.bytes.size()) {
        const bool was_truncated = listed == complete.end() || !listed->second;
        complete[c.name] = !was_truncated;
        want_events.push_back(
            J(event::FileCompleted{c.name, existing->second.bytes.size(), c.declared, was_truncated}));
        const Kept& k = existing->second;
        may_write += k.version == c.version && k.version >= 0
                         ? k.lost + (k.losses + c.losses.size() + 1) * KeptCopyMatch::kStep
                         : c.bytes.size();
        continue;
      }
      if (existing != kept.end()) {
        want_events.push_back(
            J(event::Promoted{c.name, existing->second.bytes.size(), c.bytes.size(), c.truncated()}));
      }
      kept[c.name] = Kept{c.bytes, c.version, c.lost, c.losses.size()};
      complete[c.name] = !c.truncated();
      kept_bytes += c.bytes.size();
      ++kept_copies;
      want_events.push_back(J(event::FileCompleted{c.name, c.bytes.size(), c.declared, c.truncated()}));
    }

    ScratchDir dir;
    for (const auto& [name, content] : earlier) test::write_file(dir / name, content);
    counting.reset();
    OutputStore store(dir.path(), counting);
    std::vector<ExtractionEvent> events;
    const size_t longest_run = large ? 70000 : 700;
    test::hand_copies(store, store_copies(copies), events,
                      [&] { return static_cast<size_t>(1 + random() % longest_run); });
    const ParseOutcome outcome = finish_store(store);

    const std::string why = "round " + std::to_string(round);
    ASSERT_EQ(without_starts(test::as_json(events)), want_events) << why;
    for (const auto& [name, k] : kept) {
      EXPECT_TRUE(read_file(dir / name) == k.bytes) << why << ", " << name;
      EXPECT_FALSE(std::filesystem::exists(dir / (name + ".zelvan-part"))) << why << ", " << name;
    }
    EXPECT_EQ(counting.syncs, kept_copies) << why;
    EXPECT_GE(counting.bytes, kept_bytes) << why;
    EXPECT_LE(counting.bytes, kept_bytes + may_write) << why << ": " << copies.size() << " copies";
  }
}

// The kept file is only ever replaced by a whole copy: killed at any disk call (every call from
// there on fails, as when the process or the device is gone), the folder holds the earlier file
// or one whole copy that was received, never a mix, whichever copies were being compared or
// written out from the kept file then.
TEST(SingleCopyWrites, AKillAtAnyCallLeavesTheKeptFileOrOneWholeCopy) {
  std::mt19937_64 random(7);
  std::string body(300000, '\0');
  for (auto& c : body) c = static_cast<char>(random());
  const auto with_holes = [&](std::vector<std::pair<size_t, size_t>> holes) {
    LossyCopy c;
    c.declared = body.size();
    size_t pos = 0;
    for (const auto& [from, to] : holes) {
      c.bytes += body.substr(pos, from - pos);
      c.losses.push_back(c.bytes.size());
      pos = to;
    }
    c.bytes += body.substr(pos);
    return c;
  };
  const std::string earlier = body.substr(0, 100000);
  const std::vector<LossyCopy> copies = {
      with_holes({{50000, 51000}, {150000, 152000}}),  // replaces the earlier file
      with_holes({{20000, 20500}}),                    // holds more: replaces it
      with_holes({{10, 20}, {90000, 99000}}),          // holds less
      with_holes({}),                                  // whole
  };
  std::vector<std::string> whole_copies = {earlier};
  for (const LossyCopy& c : copies) whole_copies.push_back(c.bytes);

  const auto run = [&](test::MemoryFs& fs) {
    fs.add_file("/out/big.bin", earlier);
    OutputStore store("/out", fs);
    std::vector<ExtractionEvent> events;
    test::hand_copies(store, store_copies(copies, "big.bin"), events, 4000);
    return finish_store(store);
  };
  test::MemoryFs counted;
  const ParseOutcome whole_run = run(counted);
  ASSERT_FALSE(whole_run.pending_error);
  EXPECT_EQ(counted.read("/out/big.bin"), body);
  const uint64_t total = counted.calls.total();
  ASSERT_GT(counted.calls[test::MemoryFs::Call::pread], 0u) << "the copies were compared";
  for (uint64_t failing = 1; failing <= total; ++failing) {
    test::MemoryFs fs;
    uint64_t seen = 0;
    fs.fail = [&](test::MemoryFs::Call, std::string_view) { return ++seen >= failing ? EIO : 0; };
    (void)run(fs);
    const std::optional<std::string> kept = fs.read("/out/big.bin");
    ASSERT_TRUE(kept.has_value()) << "call " << failing;
    EXPECT_NE(std::find(whole_copies.begin(), whole_copies.end(), *kept), whole_copies.end())
        << "call " << failing << ": " << kept->size() << " bytes, not one copy";
  }
}

// Copies larger than the write buffer: what a copy that may still win writes meanwhile goes to
// its part file, unsynced; once it can no longer win (it lost data, and its declared size is
// no more than the kept file holds) nothing more of it is written.
TEST(SingleCopyWrites, ACopyThatCanNoLongerWinStopsBeingWritten) {
  const CountingFs counting;
  const size_t size = kOutputBufferSize + kOutputBufferSize / 2;
  const std::string body(size, 'k');
  ScratchDir dir;
  OutputStore store(dir.path(), counting);
  std::vector<ExtractionEvent> events;
  const auto feed_damaged = [&](const std::string& bytes, size_t damaged_at) {
    StoreCopy copy = test::whole_copy("big.bin", bytes);
    copy.damaged_at = {damaged_at};
    test::hand_copies(store, {copy}, events, 184);
  };

  counting.reset();
  feed_damaged(body, size / 2);  // kept: all bytes, but damaged
  EXPECT_EQ(counting.bytes, size);
  EXPECT_EQ(counting.syncs, 1u);

  counting.reset();
  events.clear();
  feed_damaged(std::string(size, 'z'), 1000);  // lost data early: it can at most equal the kept file
  EXPECT_EQ(counting.bytes, 0u) << "stopped before the buffer filled";
  EXPECT_EQ(counting.syncs, 0u);
  EXPECT_EQ(test::as_json(events),
            (std::vector<std::string>{J(event::FileStarted{"big.bin", size}),
                                      J(event::FileCompleted{"big.bin", size, size, true})}));
  EXPECT_EQ(read_file(dir / "big.bin"), body);
  EXPECT_FALSE(std::filesystem::exists(dir / "big.bin.zelvan-part"));

  // A copy that may still win is written as it comes, but a loser is never synced.
  counting.reset();
  events.clear();
  test::hand_copies(store, {test::cut_copy("big.bin", size + 1, std::string(size - 10, 'w'))}, events, 184);
  EXPECT_EQ(counting.syncs, 0u);
  EXPECT_EQ(read_file(dir / "big.bin"), body);
  EXPECT_FALSE(std::filesystem::exists(dir / "big.bin.zelvan-part"));
  const ParseOutcome outcome = finish_store(store);
  EXPECT_EQ(outcome.files.front(), (ExtractedFile{"big.bin", size, true}));
}

}  // namespace
}  // namespace zelvan
