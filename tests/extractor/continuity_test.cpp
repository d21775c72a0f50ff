// Runs into a folder that earlier runs filled: the recordings they read, the folder's files as
// on disk, and the state they kept.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "extractor/extraction_session.h"
#include "extractor/kept_state.h"
#include "extractor/kept_state_names.h"
#include "support/collecting_sink.h"
#include "support/file_bytes.h"
#include "support/random_bytes.h"
#include "record_test_helpers.h"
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

  std::filesystem::path recording(const std::string& name,
                                  const std::vector<std::pair<std::string, std::string>>& files) {
    TsStreamBuilder builder(6530);
    builder.add_pat_pmt();
    for (const auto& [file, body] : files) builder.add_data(record_bytes(file, body));
    const auto path = scratch / name;
    test::write_file(path, builder.build());
    return path;
  }

  const event::Finished& run(std::vector<std::filesystem::path> sources) {
    events.clear();
    ExtractionRequest request{std::move(sources), out, single_copy, nullptr, key, read_again};
    auto sink = run_extraction_session(request, cancel, test::collect_into(events, &on_deliver), clock);
    return test::finished_of(events);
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
  ExtractionRequest request{{day1}, out, false, nullptr, std::nullopt, false};
  for (int k = 0; k < 2; ++k) {
    events.clear();
    (void)run_extraction_session(request, cancel, test::collect_into(events), clock);
    EXPECT_EQ(std::get<event::Finished>(events.back()).counters.skipped_recordings, 0u);
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    EXPECT_FALSE(is_kept_state_name(entry.path().filename().string())) << entry.path();
  }
}

// A day's broadcast: the carousel sent `repeats` times in PES packets of 2048 data bytes among
// video packets, each data packet lost at `loss` (per 1000) by the day's own draw.
std::string day_recording(const std::vector<std::pair<std::string, std::string>>& carousel, int repeats,
                          unsigned loss, uint32_t seed) {
  TsStreamBuilder builder(6530);
  builder.add_pat_pmt();
  std::mt19937 random(seed);
  for (int r = 0; r < repeats; ++r) {
    for (const auto& [name, body] : carousel) {
      const std::string record = record_bytes(name, body);
      for (size_t at = 0; at < record.size(); at += 2048) {
        const size_t first = builder.packet_count();
        builder.add_data(std::string_view(record).substr(at, 2048));
        for (size_t p = first; p < builder.packet_count(); ++p) {
          if (random() % 1000 < loss) builder.drop_packet(p);
        }
        builder.add_other_pid(0x100, 4);
      }
    }
  }
  return builder.build();
}

// The folder's complete files after the last run, each checked against what was sent.
std::set<std::string> complete_on_disk(const event::Finished& f, const std::filesystem::path& out,
                                       const std::map<std::string, std::string>& sent,
                                       const std::string& why) {
  std::set<std::string> complete;
  for (const FolderFile& file : f.folder_files) {
    if (file.state == OnDisk::incomplete) continue;
    complete.insert(file.name);
    EXPECT_EQ(test::read_file(out / file.name), sent.at(file.name))
        << why << ": " << file.name << " is complete";
  }
  return complete;
}

// Day one and then day two into one folder end as one run over both days: every file the one
// run completes, the two runs complete too, and no file is called complete with a wrong byte.
TEST_F(ContinuityTest, DayAfterDayEndsAsWellAsOneRunOverBoth) {
  int day_one_complete = 0, days_complete = 0, one_run_complete = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    std::vector<std::pair<std::string, std::string>> carousel;
    std::map<std::string, std::string> sent;
    for (int k = 0; k < 6; ++k) {
      const std::string name = "f" + std::to_string(k) + ".bin";
      carousel.emplace_back(
          name, test::random_bytes(2000 + random() % 40000, seed * 10 + static_cast<uint32_t>(k)));
      sent[name] = carousel.back().second;
    }
    test::write_file(scratch / "day1.ts", day_recording(carousel, 2, 40, seed * 2));
    test::write_file(scratch / "day2.ts", day_recording(carousel, 2, 40, seed * 2 + 1));
    const std::string why = "seed " + std::to_string(seed);

    out = scratch / ("days-" + std::to_string(seed));
    day_one_complete +=
        static_cast<int>(complete_on_disk(run({scratch / "day1.ts"}), out, sent, why + " day one").size());
    const std::set<std::string> after_days =
        complete_on_disk(run({scratch / "day2.ts"}), out, sent, why + " day after day");
    out = scratch / ("one-" + std::to_string(seed));
    const std::set<std::string> one_run =
        complete_on_disk(run({scratch / "day1.ts", scratch / "day2.ts"}), out, sent, why + " one run");
    for (const std::string& name : one_run) EXPECT_TRUE(after_days.contains(name)) << why << ": " << name;
    days_complete += static_cast<int>(after_days.size());
    one_run_complete += static_cast<int>(one_run.size());
  }
  // The fixture is worth its time only where day two completes what day one could not.
  EXPECT_LT(day_one_complete, one_run_complete);
  RecordProperty("day_one", day_one_complete);
  RecordProperty("day_after_day", days_complete);
  RecordProperty("one_run", one_run_complete);
}

// A state that was planted or edited, or an image changed since its state was written, is
// refused and set aside; the file then starts again and is never completed with a byte no copy
// carried.
TEST_F(ContinuityTest, AnEditedOrPlantedStateIsRefused) {
  std::vector<std::pair<std::string, std::string>> carousel;
  std::map<std::string, std::string> sent;
  for (int k = 0; k < 4; ++k) {
    const std::string name = "f" + std::to_string(k) + ".bin";
    carousel.emplace_back(name, test::random_bytes(30000, 100 + static_cast<uint32_t>(k)));
    sent[name] = carousel.back().second;
  }
  test::write_file(scratch / "day1.ts", day_recording(carousel, 1, 60, 3));
  test::write_file(scratch / "day2.ts", day_recording(carousel, 1, 60, 4));
  const auto state_of = [&](const std::string& name) { return out / (name + std::string(kKeptStateSuffix)); };

  // What each case does to the folder that day one left; `refused`: the state it spoils.
  struct Case {
    const char* why;
    std::function<std::string()> spoil;
  };
  const auto incomplete_with_state = [&] {
    for (const auto& [name, body] : carousel) {
      if (std::filesystem::exists(state_of(name))) return name;
    }
    ADD_FAILURE() << "day one left no state";
    return std::string();
  };
  const Case cases[] = {
      {"a placed byte of the image changed",
       [&] {
         const std::string name = incomplete_with_state();
         std::string image = test::read_file(out / name);
         // The first byte that day one placed: the image holds the sent bytes there.
         for (size_t at = 0; at < image.size(); ++at) {
           if (image[at] == sent[name][at] && image[at] != 0) {
             image[at] = static_cast<char>(image[at] ^ 0x5a);
             break;
           }
         }
         test::write_file(out / name, image);
         return name;
       }},
      {"a byte of the state changed",
       [&] {
         const std::string name = incomplete_with_state();
         std::string state = test::read_file(state_of(name));
         state[state.size() / 2] = static_cast<char>(state[state.size() / 2] ^ 1);
         test::write_file(state_of(name), state);
         return name;
       }},
      {"another file's state put beside it",
       [&] {
         std::string with, without;
         for (const auto& [name, body] : carousel)
           (std::filesystem::exists(state_of(name)) ? with : without) = name;
         if (without.empty()) without = with == "f0.bin" ? "f1.bin" : "f0.bin";
         std::filesystem::copy_file(state_of(with), state_of(without),
                                    std::filesystem::copy_options::overwrite_existing);
         return without;
       }},
      {"a byte of the waiting runs' bytes changed",
       [&] {
         for (const auto& [name, body] : carousel) {
           const auto waiting = out / (name + std::string(kKeptWaitingSuffix));
           if (!std::filesystem::exists(waiting)) continue;
           std::string bytes = test::read_file(waiting);
           bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
           test::write_file(waiting, bytes);
           return name;
         }
         ADD_FAILURE() << "day one left no waiting runs";
         return std::string();
       }},
      {"a state sealed with another user's key",
       [&] {
         const std::string name = incomplete_with_state();
         KeptFileState planted;
         planted.name = name;
         KeptVersion v;
         v.size = sent[name].size();
         v.part_name = name;
         v.stretches = {{0, v.size, 2, 1, 1}};  // every byte confirmed
         auto fd = test::read_file(out / name);
         v.image_digest = sha256(fd);
         planted.versions = {v};
         test::write_file(state_of(name), seal_state(StateKind::file, encode_file_state(planted), key_of(9)));
         return name;
       }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(out);
    run({scratch / "day1.ts"});
    const std::string spoiled = c.spoil();
    if (spoiled.empty()) continue;
    const event::Finished& f = run({scratch / "day2.ts"});
    const auto refused = all_of<event::StateRefused>(events);
    ASSERT_EQ(refused.size(), 1u) << c.why;
    EXPECT_EQ(refused[0].name, spoiled + std::string(kKeptStateSuffix)) << c.why;
    EXPECT_TRUE(std::filesystem::exists(out / (spoiled + std::string(kKeptStateSuffix) + "-refused")))
        << c.why;
    complete_on_disk(f, out, sent, c.why);
    for (const ExtractedFile& file : f.files) {
      if (!file.truncated) {
        EXPECT_EQ(test::read_file(out / file.name), sent[file.name]) << c.why << ": " << file.name;
      }
    }
  }
}

}  // namespace
}  // namespace zelvan
