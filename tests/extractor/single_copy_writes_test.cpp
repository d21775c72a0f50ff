// The single-copy store writes each byte it keeps once and nothing it does not keep: a copy
// that is not going to be kept is never synced, and what it wrote never needs to reach the
// device. Counted through the disk seam (OutputFs); the events and kept files are those of the keep
// rule, checked against a model of it over many random broadcasts.
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "extractor/output_file.h"
#include "extractor/output_fs.h"
#include "extractor/output_store.h"
#include "record_test_helpers.h"
#include "support/file_bytes.h"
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
    copy.damaged_at = damaged_at;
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
