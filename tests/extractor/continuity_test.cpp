// Runs into a folder that earlier runs filled: the recordings they read, the folder's files as
// on disk, and the state they kept.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "extractor/extraction_session.h"
#include "extractor/kept_state_names.h"
#include "support/collecting_sink.h"
#include "support/file_bytes.h"
#include "support/random_bytes.h"
#include "support/record_builder.h"
#include "support/scratch_dir.h"
#include "support/test_stream_builder.h"

namespace zelvan {
namespace {

using test::all_of;
using test::record_bytes;
using test::TsStreamBuilder;

StateKey key_of(uint8_t fill) {
  StateKey key{};
  key.fill(fill);
  return key;
}

class ContinuityTest : public ::testing::Test {
 protected:
  test::ScratchDir scratch;
  std::filesystem::path out = scratch / "out";
  std::vector<ExtractionEvent> events;
  std::atomic<bool> cancel{false};
  std::function<void(const ExtractionEvent&)> on_deliver;
  test::SteppingClock clock{std::chrono::milliseconds(1)};
  StateKey key = key_of(1);
  bool read_again = false;
  bool single_copy = false;

  std::filesystem::path recording(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    TsStreamBuilder builder(6530);
    builder.add_pat_pmt();
    for (const auto& [file, body] : files) builder.add_data(record_bytes(file, body));
    const auto path = scratch / name;
    test::write_file(path, builder.build());
    return path;
  }

  const event::Finished& run(std::vector<std::filesystem::path> sources) {
    events.clear();
    ExtractionRequest request{std::move(sources), out, single_copy, key, read_again};
    auto sink = run_extraction_session(request, cancel, [&](const std::filesystem::path&) {
      auto s = std::make_unique<test::CollectingSink>(&events);
      s->on_deliver = on_deliver;
      return s;
    }, clock);
    const auto* f = std::get_if<event::Finished>(&events.back());
    if (!f) ADD_FAILURE() << "the last event is not finished: " << to_json(events.back());
    static const event::Finished none;
    return f ? *f : none;
  }
};

TEST_F(ContinuityTest, ARecordingReadToItsEndIsKnownByContentAndSkipped) {
  const auto day1 = recording("day1.ts", {{"a.txt", "alpha"}, {"b.bin", test::random_bytes(3000, 1)}});
  EXPECT_EQ(run({day1}).counters.skipped_recordings, 0u);

  // The same recording copied under another name, and a new one.
  std::filesystem::copy_file(day1, scratch / "copy of day1.ts");
  const auto day2 = recording("day2.ts", {{"c.txt", "gamma"}});
  const event::Finished& second = run({scratch / "copy of day1.ts", day2});
  EXPECT_EQ(second.counters.skipped_recordings, 1u);
  const auto skipped = all_of<event::SourceSkipped>(events);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].path, (scratch / "copy of day1.ts").string());
  const auto opened = all_of<event::SourceOpened>(events);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].path, day2.string());

  // Everything read already: nothing is read at all, and the folder is still told.
  const event::Finished& third = run({day1, day2});
  EXPECT_EQ(third.counters.skipped_recordings, 2u);
  EXPECT_EQ(third.total_bytes_read, 0u);
  EXPECT_EQ(third.folder_files.size(), 3u);

  read_again = true;
  EXPECT_EQ(run({day1, day2}).counters.skipped_recordings, 0u) << "asked to read everything again";
  EXPECT_EQ(all_of<event::SourceOpened>(events).size(), 2u);
}

TEST_F(ContinuityTest, ACancelledRunMarksNothingAsRead) {
  const auto day1 = recording("day1.ts", {{"a.txt", "alpha"}, {"b.bin", test::random_bytes(3000, 1)}});
  on_deliver = [&](const ExtractionEvent& e) {
    if (std::holds_alternative<event::FileStarted>(e)) cancel = true;
  };
  EXPECT_EQ(run({day1}).end_state, "cancelled");
  on_deliver = nullptr;
  cancel = false;
  EXPECT_EQ(run({day1}).counters.skipped_recordings, 0u);
  EXPECT_EQ(run({day1}).counters.skipped_recordings, 1u);
}

// After each run the folder's files are listed as on disk, those of earlier runs included; a file
// the user deleted since is no longer listed.
TEST_F(ContinuityTest, TheFolderIsListedAsOnDiskAfterEveryRun) {
  run({recording("day1.ts", {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}})});
  const event::Finished& second = run({recording("day2.ts", {{"c.txt", "gamma"}})});
  ASSERT_EQ(second.files.size(), 1u) << "this run's copies, as before";
  ASSERT_EQ(second.folder_files.size(), 3u);
  EXPECT_EQ(second.folder_files[0].name, "a.txt");
  EXPECT_EQ(second.folder_files[0].state, OnDisk::complete);
  EXPECT_TRUE(second.folder_files[0].from_earlier);
  EXPECT_EQ(second.folder_files[1].name, "c.txt");
  EXPECT_FALSE(second.folder_files[1].from_earlier);
  EXPECT_EQ(second.folder_files[2].name, "sub/b.txt");
  EXPECT_EQ(second.counters.completed_earlier, 2u);

  std::filesystem::remove(out / "a.txt");
  const event::Finished& third = run({recording("day3.ts", {{"d.txt", "delta"}})});
  std::vector<std::string> names;
  for (const FolderFile& f : third.folder_files) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"c.txt", "d.txt", "sub/b.txt"}));
}

// The ledger is trusted only under the key it was sealed with; a planted, edited or foreign
// one is set aside and the run reads everything.
TEST_F(ContinuityTest, ALedgerNotSealedForThisUserIsSetAside) {
  const auto day1 = recording("day1.ts", {{"a.txt", "alpha"}});
  run({day1});
  const auto ledger = out / std::string(kFolderLedgerName);
  const std::string sealed = test::read_file(ledger);

  struct Case {
    const char* why;
    std::string bytes;
    StateKey key;
  };
  std::string edited = sealed;
  edited[20] = static_cast<char>(edited[20] ^ 4);
  const Case cases[] = {
      {"another user's", sealed, key_of(2)},
      {"edited", edited, key_of(1)},
      {"not a ledger at all", "garbage", key_of(1)},
  };
  for (const Case& c : cases) {
    test::write_file(ledger, c.bytes);
    key = c.key;
    const event::Finished& f = run({day1});
    EXPECT_EQ(f.counters.skipped_recordings, 0u) << c.why;
    const auto refused = all_of<event::StateRefused>(events);
    ASSERT_EQ(refused.size(), 1u) << c.why;
    EXPECT_EQ(refused[0].name, kFolderLedgerName);
    EXPECT_EQ(test::read_file(out / (std::string(kFolderLedgerName) + "-refused")), c.bytes) << c.why;
  }
}

TEST_F(ContinuityTest, WithoutAKeyNothingIsKeptOrTrusted) {
  const auto day1 = recording("day1.ts", {{"a.txt", "alpha"}});
  ExtractionRequest request{{day1}, out, false, std::nullopt, false};
  for (int k = 0; k < 2; ++k) {
    events.clear();
    (void)run_extraction_session(request, cancel, [&](const std::filesystem::path&) {
      return std::make_unique<test::CollectingSink>(&events);
    }, clock);
    EXPECT_EQ(std::get<event::Finished>(events.back()).counters.skipped_recordings, 0u);
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    EXPECT_FALSE(is_kept_state_name(entry.path().filename().string())) << entry.path();
  }
}

}  // namespace
}  // namespace zelvan
