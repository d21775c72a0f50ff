// Files put together from several damaged copies, run through whole sessions: the fixtures are
// carousels of records in PES packets among other PIDs, with packets dropped where each case
// says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "extractor/extraction_session.h"
#include "support/random_bytes.h"
#include "support/collecting_sink.h"
#include "support/file_bytes.h"
#include "support/memory_fs.h"
#include "record_test_helpers.h"
#include "support/record_builder.h"
#include "support/scratch_dir.h"
#include "support/test_stream_builder.h"

namespace zelvan {
namespace {

using test::read_file;
using test::record_bytes;
using test::ScratchDir;
using test::TsStreamBuilder;

constexpr uint16_t kVideoPid = 0x100;

using test::random_bytes;

// A broadcast: records in PES packets of 2048 data bytes, each PES packet followed by video
// packets, as a channel interleaves them. Returns, for each record added, the indices of the data
// packets that carry its body (the first packet, which holds the header, excluded).
class Broadcast {
 public:
  Broadcast() { builder_.add_pat_pmt(); }

  std::vector<size_t> add(std::string_view name, std::string_view body) {
    const std::string record = record_bytes(name, body);
    std::vector<size_t> data_packets;
    for (size_t at = 0; at < record.size(); at += 2048) {
      const size_t first = builder_.packet_count();
      builder_.add_data(std::string_view(record).substr(at, 2048));
      for (size_t p = first; p < builder_.packet_count(); ++p) data_packets.push_back(p);
      builder_.add_other_pid(kVideoPid, 6);
    }
    data_packets.erase(data_packets.begin());
    return data_packets;
  }
  // The same, with the body bytes each of those packets carries: [first, second).
  std::vector<std::pair<size_t, std::pair<size_t, size_t>>> add_placed(std::string_view name,
                                                                       std::string_view body) {
    const size_t head = record_bytes(name, "").size();
    const std::vector<size_t> packets = add(name, body);
    std::vector<std::pair<size_t, std::pair<size_t, size_t>>> placed;
    // Each PES packet: 175 data bytes after its 9-byte header in the first packet, 184 after.
    size_t index = 0;
    for (size_t pes = 0; pes < head + body.size(); pes += 2048) {
      const size_t end = std::min(pes + 2048, head + body.size());
      for (size_t at = pes; at < end; at += at == pes ? 175 : 184) {
        const size_t to = std::min(end, at + (at == pes ? 175 : 184));
        if (at == 0) continue;  // the record's head: not returned by add
        if (to > head) placed.push_back({packets.at(index), {std::max(at, head) - head, to - head}});
        ++index;
      }
    }
    return placed;
  }
  void drop(size_t index) { builder_.drop_packet(index); }
  // Every packet from `first` on, `count` of them, all PIDs: a reception burst.
  void drop_burst(size_t first, size_t count) {
    for (size_t i = first; i < first + count && i < builder_.packet_count(); ++i) builder_.drop_packet(i);
  }
  std::string build() const { return builder_.build(); }

 private:
  TsStreamBuilder builder_{6530};
};

using test::all_of;

class AssemblyTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  std::filesystem::path out = scratch / "out";
  std::vector<ExtractionEvent> events;
  std::atomic<bool> cancel{false};
  std::function<void(const ExtractionEvent&)> on_deliver;
  test::SteppingClock clock{std::chrono::milliseconds(1)};

  void run(const Broadcast& broadcast, bool single_copy = false) { run(broadcast.build(), single_copy); }
  void run(const std::string& recording, bool single_copy = false) {
    test::write_file(scratch / "rec.ts", recording);
    run_written(single_copy);
  }
  // Runs over the recording already written.
  void run_written(bool single_copy = false) {
    ExtractionRequest request{{scratch / "rec.ts"}, out, single_copy};
    auto sink = run_extraction_session(request, cancel, test::collect_into(events, &on_deliver), clock);
  }

  const event::Finished& finished() const { return test::finished_of(events); }
  const ExtractedFile& listed(const std::string& name) const {
    for (const auto& f : finished().files) {
      if (f.name == name) return f;
    }
    ADD_FAILURE() << name << " is not listed";
    static const ExtractedFile none;
    return none;
  }
  // Nothing is left under a part name once the run is over.
  void expect_no_part_files() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
      EXPECT_EQ(entry.path().string().find(".zelvan-part"), std::string::npos) << entry.path();
    }
  }
};

TEST_F(AssemblyTest, CopiesDamagedAtDifferentPlacesMakeTheWholeFile) {
  const std::string body = random_bytes(60000, 1);
  Broadcast b;
  const auto first = b.add("video.mp4", body);
  const auto second = b.add("video.mp4", body);
  const auto third = b.add("video.mp4", body);
  b.drop(first[5]);    // one packet inside a PES packet
  b.drop(first[11]);   // the last packet of a PES packet
  b.drop(second[23]);  // the start of a PES packet: its size is lost with it
  b.drop(second[30]);
  b.drop(third[40]);
  b.add("next.txt", "the record after");
  run(b);

  EXPECT_TRUE(read_file(out / "video.mp4") == body);
  const ExtractedFile& f = listed("video.mp4");
  EXPECT_FALSE(f.truncated);
  EXPECT_TRUE(f.repaired);
  EXPECT_EQ(f.missing_bytes, 0u);
  EXPECT_EQ(finished().counters.repaired_files, 1u);

  // Two copies leave the bytes that one of them lost held by one copy only, which confirms
  // nothing: the file is still incomplete. The third holds them too, completes the file and says
  // so just before its fileCompleted.
  std::vector<std::string> mine;
  for (const auto& e : events) {
    const auto* completed = std::get_if<event::FileCompleted>(&e);
    if ((completed && completed->name == "video.mp4") || std::holds_alternative<event::FileRepaired>(e)) {
      mine.push_back(to_json(e));
    }
  }
  const std::vector<std::string> expected = {
      to_json(event::FileCompleted{"video.mp4", 60000, 60000, true}),
      to_json(event::FileCompleted{"video.mp4", 60000, 60000, true}),
      to_json(event::FileRepaired{"video.mp4", 60000, 3}),
      to_json(event::FileCompleted{"video.mp4", 60000, 60000, false}),
  };
  EXPECT_EQ(mine, expected);
  expect_no_part_files();
}

// The page and the log count a copy as over at its fileCompleted: every copy gets one, a
// complete file's repeats, the copies that complete nothing and those of a file that never
// completes included, whichever copy rule runs.
TEST_F(AssemblyTest, EveryCopyEndsWithFileCompleted) {
  Broadcast b;
  for (int round = 0; round < 4; ++round) {
    for (int file = 0; file < 5; ++file) {
      const auto packets = b.add("f" + std::to_string(file) + ".bin", random_bytes(5000 + 1000 * file, file));
      if (file == 3) b.drop(packets[2 + round]);  // complete after a few copies
      if (file == 4) b.drop(packets[3]);          // the same packet lost every time: never complete
    }
  }
  b.add("end.txt", "the record after");
  for (const bool single_copy : {false, true}) {
    events.clear();
    std::filesystem::remove_all(out);
    run(b, single_copy);
    std::map<std::string, int> started, completed;
    for (const auto& e : events) {
      if (const auto* s = std::get_if<event::FileStarted>(&e)) ++started[s->name];
      if (const auto* c = std::get_if<event::FileCompleted>(&e)) ++completed[c->name];
    }
    EXPECT_EQ(started.size(), 6u);
    EXPECT_EQ(completed, started) << (single_copy ? "single copy" : "assembly");
    EXPECT_EQ(completed["f0.bin"], 4) << single_copy;
  }
}

TEST_F(AssemblyTest, TheSingleCopyRuleKeepsTheBestCopyInstead) {
  const std::string body = random_bytes(30000, 2);
  Broadcast b;
  const auto first = b.add("a.bin", body);
  const auto second = b.add("a.bin", body);
  b.drop(first[5]);
  b.drop(second[9]);
  run(b, /*single_copy=*/true);
  const ExtractedFile& f = listed("a.bin");
  EXPECT_TRUE(f.truncated);
  EXPECT_FALSE(f.repaired);
  EXPECT_EQ(finished().counters.repaired_files, 0u);
  EXPECT_LT(f.size, 30000u);
}

TEST_F(AssemblyTest, BurstsLongerThanSixteenPacketsAreBridgedOnlyByContent) {
  const std::string body = random_bytes(120000, 3);
  Broadcast b;
  std::vector<std::vector<size_t>> copies;
  for (int i = 0; i < 4; ++i) copies.push_back(b.add("doc.pdf", body));
  // Bursts over every PID: 40 and 35 packets, a multiple of 16 of them on the data PID in one.
  b.drop_burst(copies[0][100], 40);
  b.drop_burst(copies[1][300], 35);
  b.drop_burst(copies[2][500], 48);
  b.drop_burst(copies[3][200], 40);
  run(b);
  const ExtractedFile& f = listed("doc.pdf");
  if (!f.truncated) {
    EXPECT_TRUE(read_file(out / "doc.pdf") == body) << "complete means right";
  }
  // Runs placed by content rest on the copy they agreed with: two such runs resting on one copy
  // confirm nothing, so it takes four copies here for every byte to be held twice independently.
  EXPECT_FALSE(f.truncated) << "four copies with bursts at different places hold every byte twice";
}

// The bytes this process has handed to write(2) and pwrite(2) so far, by the kernel's count.
uint64_t bytes_written_by_this_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  ADD_FAILURE() << "no wchar in /proc/self/io";
  return 0;
}

TEST_F(AssemblyTest, EachByteOfTheImageIsWrittenAboutOnce) {
  // A burst on the video PID alone puts the data after it in doubt: it waits, at its estimate
  // (right here, since no data was lost), for later copies to place it. Waiting costs no second
  // write (the run is read back from the image it filled), and a later copy that brings the same
  // bytes to the same place compares them instead of writing them again.
  const std::string body = random_bytes(240000, 21);
  Broadcast b;
  for (const size_t burst_after : {20u, 60u, 100u}) {
    const std::vector<size_t> data = b.add("doc.pdf", body);
    // The video packets between two PES packets, past the given data packet.
    size_t at = burst_after;
    while (data.at(at + 1) == data.at(at) + 1) ++at;
    for (size_t video = data[at] + 1; video < data[at] + 4; ++video) b.drop(video);
  }
  test::write_file(scratch / "rec.ts", b.build());
  const uint64_t before = bytes_written_by_this_process();
  run_written();
  const uint64_t written = bytes_written_by_this_process() - before;
  const ExtractedFile& f = listed("doc.pdf");
  EXPECT_FALSE(f.truncated);
  EXPECT_TRUE(read_file(out / "doc.pdf") == body);
  EXPECT_LE(static_cast<double>(written), 1.05 * static_cast<double>(body.size()))
      << written << " bytes written for " << body.size() << " kept";
}

TEST_F(AssemblyTest, AZeroFilledFileIsNeverCompletedWrong) {
  // Zeros agree at every offset: only each copy's own packets can tell where its bytes go.
  const std::string zeros(40000, '\0');
  for (const int burst : {0, 40}) {
    Broadcast b;
    std::vector<std::vector<size_t>> copies;
    for (int i = 0; i < 3; ++i) copies.push_back(b.add("zeros.bin", zeros));
    b.drop(copies[0][40]);
    b.drop(copies[1][40]);  // the same packet of two copies: one copy alone holds those bytes
    if (burst) b.drop_burst(copies[2][100], burst);
    events.clear();
    std::filesystem::remove_all(out);
    run(b);
    const ExtractedFile& f = listed("zeros.bin");
    if (!f.truncated) {
      EXPECT_TRUE(read_file(out / "zeros.bin") == zeros) << burst;
    }
    EXPECT_EQ(std::filesystem::file_size(out / "zeros.bin"), 40000u) << burst;
  }
}

TEST_F(AssemblyTest, AFileUpdatedDuringTheRecordingIsNeverMixed) {
  const std::string before = random_bytes(50000, 4);
  std::string after = before;
  std::memcpy(after.data() + 200, "new title", 9);  // in every copy's first run
  std::memcpy(after.data() + 40000, "new ending", 10);
  Broadcast b;
  const auto old1 = b.add("news.html", before);
  const auto old2 = b.add("news.html", before);
  const auto new1 = b.add("news.html", after);
  const auto old3 = b.add("news.html", before);
  const auto new2 = b.add("news.html", after);
  const auto new3 = b.add("news.html", after);
  b.drop(old1[10]);
  b.drop(old2[20]);
  b.drop(old3[30]);
  b.drop(new1[12]);
  b.drop(new2[25]);
  b.drop(new3[35]);
  run(b);
  const ExtractedFile& f = listed("news.html");
  const std::string kept = read_file(out / "news.html");
  EXPECT_FALSE(f.truncated);
  EXPECT_TRUE(kept == before || kept == after) << "one version, never a mix";
  expect_no_part_files();
}

TEST_F(AssemblyTest, AnUpdateBeyondTheFirstRunStaysIncompleteRatherThanMixed) {
  // Each copy loses a packet near the start, so no first run reaches the changed ending: the
  // versions cannot be told apart, and the file must not be completed from both.
  const std::string before = random_bytes(50000, 5);
  std::string after = before;
  std::memcpy(after.data() + 45000, "changed!", 8);
  Broadcast b;
  std::vector<std::vector<size_t>> copies;
  for (const std::string& body : {before, before, after, after}) copies.push_back(b.add("n.txt", body));
  for (size_t i = 0; i < copies.size(); ++i) b.drop(copies[i][2 + i]);
  b.drop(copies[0][24]);  // the old copies lack different parts of the ending
  b.drop(copies[1][26]);
  run(b);
  const ExtractedFile& f = listed("n.txt");
  const std::string kept = read_file(out / "n.txt");
  if (!f.truncated) {
    EXPECT_TRUE(kept == before || kept == after) << "complete means one version";
  }
}

// A file updated at the same size by a few small edits: whatever the copies of both versions
// lost, and in whatever order they came, a file called complete is one of the two versions, byte
// for byte. The edits lie anywhere, the first and last kilobyte included; the copies of the two
// versions come one after the other or mixed. Besides the random loss, half the copies lose a
// packet that holds an edit, since a mix can only arise where a copy lacks what tells the
// versions apart.
// The one mix no rule can avoid is let through, and counted: every copy up to the one that
// completed the file agrees with the file wherever it holds bytes (each version's copies lacked
// the other's edits) and two of them hold every byte, so the copies said what copies of one sent
// version would have said.
TEST_F(AssemblyTest, SameSizeUpdatesAreNeverCompletedAsAMix) {
  std::mt19937 random(23);
  const auto pick = [&](uint64_t low, uint64_t high) {
    return std::uniform_int_distribution<uint64_t>(low, high)(random);
  };
  int completed = 0, indistinguishable = 0;
  for (int round = 0; round < 600; ++round) {
    const size_t size = pick(3000, 16000);
    const std::string before = random_bytes(size, 1000 + round);
    std::string after = before;
    std::vector<std::pair<size_t, size_t>> edits;
    for (uint64_t n = pick(1, 4); n > 0; --n) {
      const size_t length = pick(8, 32);
      const uint64_t where = pick(0, 2);  // the first kilobyte, the last, or anywhere
      const size_t at = where == 0   ? pick(0, 1024 - length)
                        : where == 1 ? pick(size - 1024, size - length)
                                     : pick(0, size - length);
      for (size_t i = 0; i < length; ++i) after[at + i] = static_cast<char>(after[at + i] ^ pick(1, 255));
      edits.emplace_back(at, at + length);
    }
    std::vector<const std::string*> copies;
    for (uint64_t n = pick(1, 3); n > 0; --n) copies.push_back(&before);
    for (uint64_t n = pick(1, 5); n > 0; --n) copies.push_back(&after);
    const uint64_t order = pick(0, 2);  // old first, new first, or mixed
    if (order == 1) std::reverse(copies.begin(), copies.end());
    if (order == 2) std::shuffle(copies.begin(), copies.end(), random);
    const double loss = static_cast<double>(pick(5, 20)) / 1000.0;
    Broadcast b;
    // The body bytes each copy lost.
    std::vector<std::vector<std::pair<size_t, size_t>>> lost(copies.size());
    for (size_t c = 0; c < copies.size(); ++c) {
      std::vector<std::pair<size_t, std::pair<size_t, size_t>>> at_edits;
      for (const auto& [packet, bytes] : b.add_placed("update.txt", *copies[c])) {
        if (std::uniform_real_distribution<double>(0, 1)(random) < loss) {
          b.drop(packet);
          lost[c].push_back(bytes);
        }
        for (const auto& [from, to] : edits) {
          if (bytes.first < to && from < bytes.second) at_edits.emplace_back(packet, bytes);
        }
      }
      if (!at_edits.empty() && pick(0, 1) == 1) {
        const auto& [packet, bytes] = at_edits[pick(0, at_edits.size() - 1)];
        b.drop(packet);
        lost[c].push_back(bytes);
      }
    }
    b.add("end.txt", "the record after");
    // The output in memory: hundreds of sessions, none waiting on a disk.
    test::write_file(scratch / "rec.ts", b.build());
    test::MemoryFs fs;
    events.clear();
    (void)run_extraction_session(ExtractionRequest{{scratch / "rec.ts"}, "/out", false, &fs}, cancel,
                                 test::collect_into(events), clock);
    const ExtractedFile& f = listed("update.txt");
    if (f.truncated) continue;
    ++completed;
    const std::string kept = fs.read("/out/update.txt").value_or("");
    if (kept == before || kept == after) continue;
    // The copies up to the completing one: does any of them hold a byte the file does not have?
    size_t seen = 0;
    for (const auto& e : events) {
      if (const auto* s = std::get_if<event::FileStarted>(&e); s && s->name == "update.txt") ++seen;
      if (const auto* c = std::get_if<event::FileCompleted>(&e);
          c && c->name == "update.txt" && !c->truncated)
        break;
    }
    // Told apart: one of them holds a byte the file does not have. Not backed: a byte of the file
    // that fewer than two of them hold, with none of them whole.
    bool told_apart = false, backed = true, whole = false;
    for (size_t at = 0; at < size && !told_apart; ++at) {
      int holders = 0;
      for (size_t c = 0; c < seen && c < copies.size(); ++c) {
        if (std::ranges::any_of(lost[c], [&](const auto& r) { return r.first <= at && at < r.second; }))
          continue;
        ++holders;
        told_apart = told_apart || (*copies[c])[at] != kept[at];
      }
      backed = backed && holders >= 2;
    }
    for (size_t c = 0; c < seen && c < copies.size(); ++c) whole = whole || lost[c].empty();
    ASSERT_TRUE(!told_apart && (backed || whole))
        << "round " << round << ": a file called complete that was never sent (" << size << " bytes, "
        << copies.size() << " copies, order " << order << ", loss " << loss << "), though "
        << (told_apart ? "a copy held what tells the versions apart" : "a byte was held by one copy only");
    ++indistinguishable;
  }
  // Most cases hold a whole copy, or every byte in two copies of one version; the mix no rule can
  // avoid is rare (4 in 16 000 cases at two other seeds, every one with each byte held by two
  // copies that agree with the file).
  EXPECT_GT(completed, 300);
  EXPECT_LE(indistinguishable, 2);
}

TEST_F(AssemblyTest, ARecordingThatEndsMidFileLeavesTheFileAtItsTrueOffsets) {
  const std::string body = random_bytes(30000, 6);
  Broadcast b;
  const auto copy = b.add("cut.bin", body);
  b.drop(copy[4]);
  std::string stream = b.build();
  // The recording stops a third of the way into the body.
  stream.resize(stream.size() * 2 / 5 / 188 * 188);
  run(stream);

  const ExtractedFile& f = listed("cut.bin");
  EXPECT_TRUE(f.truncated);
  EXPECT_EQ(f.size, 30000u) << "the file's length, holes and all";
  const std::string kept = read_file(out / "cut.bin");
  ASSERT_EQ(kept.size(), 30000u);
  ASSERT_EQ(f.missing_range_count, 2u) << "the lost packet and the end";
  ASSERT_EQ(f.first_missing_ranges.size(), 2u);
  const MissingRange hole = f.first_missing_ranges[0];
  EXPECT_EQ(hole.end - hole.start, 184u);
  EXPECT_EQ(f.first_missing_ranges[1].end, 30000u);
  EXPECT_EQ(f.missing_bytes, 184u + (30000u - f.first_missing_ranges[1].start));
  // Every byte that was received sits where it belongs.
  EXPECT_TRUE(kept.substr(0, hole.start) == body.substr(0, hole.start));
  const size_t resumed = hole.end, until = f.first_missing_ranges[1].start;
  EXPECT_TRUE(kept.substr(resumed, until - resumed) == body.substr(resumed, until - resumed));
  expect_no_part_files();
}

TEST_F(AssemblyTest, RunsStillWaitingAtTheEndGoToTheirEstimatedPlaces) {
  // A burst leaves the rest of the only copy with no place proven; the recording ends before a
  // second copy could settle it. The file is incomplete, yet holds every byte the single-copy
  // rule would have kept.
  const std::string body = random_bytes(60000, 9);
  Broadcast b;
  const auto copy = b.add("wait.bin", body);
  b.drop_burst(copy[100], 40);
  b.add("other.bin", "the record after");
  run(b, /*single_copy=*/true);
  const uint64_t kept_by_single_copy = listed("wait.bin").size;
  events.clear();
  std::filesystem::remove_all(out);
  run(b);

  const ExtractedFile& f = listed("wait.bin");
  EXPECT_TRUE(f.truncated);
  EXPECT_EQ(f.size, 60000u);
  EXPECT_GE(f.size - f.missing_bytes, kept_by_single_copy);
  EXPECT_GE(f.missing_range_count, 1u);
  const std::string kept = read_file(out / "wait.bin");
  ASSERT_EQ(kept.size(), 60000u);
  const uint64_t proven = f.first_missing_ranges.at(0).start;
  EXPECT_TRUE(kept.substr(0, proven) == body.substr(0, proven)) << "the bytes before the burst";
  expect_no_part_files();
}

TEST_F(AssemblyTest, ACancelInTheMiddleLeavesWhatWasAssembled) {
  const std::string body = random_bytes(80000, 7);
  Broadcast b;
  const auto first = b.add("big.bin", body);
  b.add("big.bin", body);
  b.add("other.txt", "after");
  b.drop(first[100]);  // far beyond what the second copy reaches before the cancel
  int started = 0;
  on_deliver = [&](const ExtractionEvent& e) {
    if (std::holds_alternative<event::FileStarted>(e) && ++started == 2) cancel = true;
  };
  run(b);
  const auto& done = finished();
  EXPECT_EQ(done.end_state, "cancelled");
  const ExtractedFile& f = listed("big.bin");
  EXPECT_TRUE(f.truncated);
  EXPECT_EQ(f.size, 80000u);
  EXPECT_EQ(f.missing_range_count, 1u) << "only the first copy's lost packet";
  const std::string kept = read_file(out / "big.bin");
  const MissingRange hole = f.first_missing_ranges.at(0);
  EXPECT_TRUE(kept.substr(0, hole.start) == body.substr(0, hole.start));
  EXPECT_TRUE(kept.substr(hole.end) == body.substr(hole.end));
  expect_no_part_files();
}

TEST_F(AssemblyTest, AFullDiskWhileWritingAnImageStopsTheRunWithWhatItKept) {
  // A device that holds 64 KiB of file bytes, in memory.
  const std::string body = random_bytes(200000, 8);
  Broadcast b;
  b.add("small.txt", "fits");
  b.add("huge.bin", body);
  test::write_file(scratch / "rec.ts", b.build());
  test::MemoryFs fs;
  fs.space = 64 * 1024;
  const std::filesystem::path stick = "/media/stick/out";
  ExtractionRequest request{{scratch / "rec.ts"}, stick, false, &fs};
  (void)run_extraction_session(request, cancel, test::collect_into(events), clock);

  ASSERT_FALSE(events.empty());
  // The run stops, and still ends with `finished`: its files are listed and the report written.
  const auto& done = std::get<event::Finished>(events.back());
  EXPECT_EQ(done.end_state, "output-failed");
  EXPECT_EQ(done.stop_message,
            "Could not write output file for \"huge.bin\": No space left on device (os error 28)"
            " \xE2\x80\x94 check free disk space and permissions");
  ASSERT_FALSE(done.files.empty());
  EXPECT_EQ(done.files[0], (ExtractedFile{"small.txt", 4, false}));
  EXPECT_EQ(fs.read(stick / "small.txt"), "fits") << "files finished before stay";
  EXPECT_FALSE(fs.exists(stick / "huge.bin"));
  EXPECT_EQ(fs.open_descriptors(), 0u) << "every file closed";
}

// Any disk call may fail: the run then ends with one failed event naming what it could not do,
// whichever call it was, in both modes, and never leaves a descriptor open.
TEST_F(AssemblyTest, AnyFailingDiskCallEndsTheRunWithItsMessage) {
  const std::string body = random_bytes(30000, 10);
  Broadcast b;
  const auto first = b.add("doc.bin", body);
  const auto second = b.add("doc.bin", body);
  b.add("doc.bin", body);
  b.drop(first[20]);
  b.drop(second[40]);
  b.add("end.txt", "after");
  test::write_file(scratch / "rec.ts", b.build());
  for (const bool single_copy : {false, true}) {
    // How many calls a whole run makes, then the run again with each of them failing in turn.
    test::MemoryFs counted;
    ExtractionRequest request{{scratch / "rec.ts"}, "/out", single_copy, &counted};
    events.clear();
    (void)run_extraction_session(request, cancel, test::collect_into(events), clock);
    ASSERT_TRUE(std::holds_alternative<event::Finished>(events.back())) << single_copy;
    uint64_t total = 0;
    for (const auto& [call, n] : counted.calls) total += n;
    EXPECT_GT(total, 20u) << single_copy;
    for (uint64_t failing = 1; failing <= total; ++failing) {
      test::MemoryFs fs;
      uint64_t seen = 0;
      fs.fail = [&](test::MemoryFs::Call, std::string_view) { return ++seen == failing ? EIO : 0; };
      request.output_fs = &fs;
      events.clear();
      (void)run_extraction_session(request, cancel, test::collect_into(events), clock);
      ASSERT_FALSE(events.empty());
      const auto& last = events.back();
      if (const auto* failed = std::get_if<event::Failed>(&last)) {
        EXPECT_TRUE(failed->message.starts_with("Could not ")) << failed->message;
        EXPECT_TRUE(failed->message.ends_with(" check free disk space and permissions")) << failed->message;
      } else {
        // A call whose failure the output may pass over (a lookup, removing a part file).
        EXPECT_TRUE(std::holds_alternative<event::Finished>(last)) << to_json(last);
      }
      EXPECT_EQ(fs.open_descriptors(), 0u) << single_copy << " call " << failing;
    }
  }
}

}  // namespace
}  // namespace zelvan
