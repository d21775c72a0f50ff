// Whole sessions over recordings that are not what they seem: not regular files, gigabytes
// without a packet, files that change size while they are read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "extractor/extraction_control.h"
#include "extractor/extraction_session.h"
#include "extractor/ts_reader.h"
#include "support/collecting_sink.h"
#include "support/failing_recording_files.h"
#include "support/file_bytes.h"
#include "support/random_bytes.h"
#include "record_test_helpers.h"
#include "support/record_builder.h"
#include "support/scratch_dir.h"
#include "support/test_stream_builder.h"

namespace zelvan {
namespace {

using test::record_bytes;
using test::ScratchDir;
using test::TsStreamBuilder;

using test::all_of;

class InputFaults : public ::testing::Test {
 protected:
  ScratchDir scratch;
  std::filesystem::path out = scratch / "out";
  std::vector<ExtractionEvent> events;
  std::atomic<bool> cancel{false};
  std::function<void(const ExtractionEvent&)> on_deliver;
  test::SteppingClock clock{std::chrono::milliseconds(100)};

  void run(std::vector<std::filesystem::path> sources, const RecordingFiles& files = real_recording_files()) {
    ExtractionRequest request{std::move(sources), out, false};
    (void)run_extraction_session(request, cancel, test::collect_into(events, &on_deliver), clock, files);
  }

  const event::Finished& finished() const { return test::finished_of(events); }

  // A recording of `head` followed by `zeros` bytes of zeros, sparse: no disk space is used.
  std::filesystem::path with_zeros(const std::string& head, uint64_t zeros) {
    const auto path = scratch / "dead-signal.ts";
    test::write_file(path, head);
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(head.size() + zeros)), 0);
    return path;
  }
};

// A recording that ends in a dead signal: the data breaks off inside a file, then nothing but
// zeros, far more than could be read in the test's time. Progress goes on while the reader
// searches them, and the cancel asked for once 16 MB of them have gone by is honoured: the run
// ends cancelled a few megabytes later, not after the zeros.
TEST_F(InputFaults, ZerosWithoutSyncKeepProgressAndCancelAlive) {
  TsStreamBuilder builder(6530);
  const std::string body = test::random_bytes(100000, 9);
  builder.add_data(record_bytes("cut.bin", body));
  const std::string stream = builder.build();
  const std::string head = stream.substr(0, stream.size() / 2 / 188 * 188);
  const auto path = with_zeros(head, 1ull << 40);
  constexpr uint64_t kCancelAfter = 16 << 20;
  size_t progress_in_zeros = 0;
  on_deliver = [&](const ExtractionEvent& e) {
    const auto* p = std::get_if<event::Progress>(&e);
    if (!p || p->bytes_read <= head.size()) return;
    ++progress_in_zeros;
    if (p->bytes_read > head.size() + kCancelAfter) cancel = true;
  };
  run({path});
  EXPECT_EQ(finished().end_state, "cancelled");
  EXPECT_LT(finished().total_bytes_read, head.size() + kCancelAfter + 3 * TsReader::kSearchStep)
      << "stopped within a step of the search";
  EXPECT_GE(progress_in_zeros, 3u) << "progress counts the bytes searched";
  ASSERT_EQ(finished().files.size(), 1u);
  EXPECT_TRUE(finished().files[0].truncated);
}

// A cancel that comes after the reader has given its last packet, while the data still held back
// for its PES packet is parsed, still makes the run cancelled. The recording ends inside a PES
// packet, so that b.txt is only completed then.
TEST_F(InputFaults, ACancelAfterTheLastPacketIsNotLost) {
  TsStreamBuilder builder(6530);
  builder.add_data(record_bytes("a.txt", "a") + record_bytes("b.txt", "b") +
                   record_bytes("c.bin", std::string(3000, 'c')));
  test::write_file(scratch / "a.ts", builder.build().substr(0, 6 * 188));
  bool completed_after_the_loop = false;
  on_deliver = [&](const ExtractionEvent& e) {
    if (const auto* c = std::get_if<event::FileCompleted>(&e); c && c->name == "b.txt") {
      completed_after_the_loop = true;
      cancel = true;
    }
  };
  run({scratch / "a.ts"});
  ASSERT_TRUE(completed_after_the_loop);
  EXPECT_EQ(finished().end_state, "cancelled");
}

// Files still incomplete at the end are written out after the last packet, which may take a
// while on a slow stick: progress goes on meanwhile, once per file here, where every reading
// of the clock passes the throttle.
TEST_F(InputFaults, WritingOutIncompleteFilesShowsProgress) {
  TsStreamBuilder builder(6530);
  std::string data;
  for (const char* name : {"x1.bin", "x2.bin", "x3.bin"}) {
    test::RecordSpec cut = test::record_spec(name, std::string(1000, 'x'));
    cut.payload_size = 5000;  // the next record cuts the body
    data += test::record_bytes(cut);
  }
  builder.add_data(data + record_bytes("last.txt", "end"));
  test::write_file(scratch / "a.ts", builder.build());
  clock.step = std::chrono::milliseconds(300);
  run({scratch / "a.ts"});
  ASSERT_EQ(finished().files.size(), 4u);
  size_t progress_at_the_end = 0;
  for (size_t i = events.size() - 1; i-- > 0 && std::holds_alternative<event::Progress>(events[i]);) {
    ++progress_at_the_end;
  }
  EXPECT_GE(progress_at_the_end, 3u) << "one for each of the three incomplete files";
}

// The recording is cut, or written to, between its opening and its end.
TEST_F(InputFaults, ARecordingWhoseSizeChangesIsReported) {
  TsStreamBuilder builder(6530);
  builder.add_data(record_bytes("big.bin", test::random_bytes(3 << 20, 4)));
  const std::string stream = builder.build();
  const uint64_t cut = (1 << 20) / 188 * 188;  // beyond the reader's first 512 KiB
  const struct {
    const char* why;
    std::function<void(const std::filesystem::path&)> change;
    std::vector<event::SourceChanged> expected;
  } cases[] = {
      {"unchanged", nullptr, {}},
      {"cut short",
       [&](const auto& p) { ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(cut)), 0); },
       {{"", 0, stream.size(), cut, cut}}},
      {"grown",
       [&](const auto& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(::write(fd, stream.data(), 188 * 10), 188 * 10);
         ::close(fd);
       },
       {{"", 0, stream.size(), stream.size() + 1880, stream.size() + 1880}}},
  };
  for (const auto& c : cases) {
    events.clear();
    std::filesystem::remove_all(out);
    const auto path = scratch / "changing.ts";
    test::write_file(path, stream);
    on_deliver = [&](const ExtractionEvent& e) {
      if (std::holds_alternative<event::SourceOpened>(e) && c.change) c.change(path);
    };
    run({path});
    std::vector<event::SourceChanged> expected = c.expected;
    for (auto& e : expected) e.path = path.string();
    EXPECT_EQ(all_of<event::SourceChanged>(events), expected) << c.why;
    EXPECT_EQ(finished().total_bytes_read, expected.empty() ? stream.size() : expected[0].bytes_read)
        << c.why;
  }
}

// A stick with a bad area 1.2 MB into the first of two parts: the files whose bytes lay there
// are incomplete; every other file, before the area, after it and in the second part, comes
// out as it would without the fault.
TEST_F(InputFaults, AnUnreadableRangeCostsOnlyTheFilesInIt) {
  struct File {
    std::string name, body;
    uint64_t first = 0, end = 0;  // the record's bytes in the stream
  };
  std::vector<File> files;
  TsStreamBuilder builder(6530);
  for (int i = 0; i < 60; ++i) {
    File file{"f" + std::to_string(i) + ".bin", test::random_bytes(40000, 100 + i)};
    file.first = builder.packet_count() * kTsPacketSize;
    builder.add_data(record_bytes(file.name, file.body));
    file.end = builder.packet_count() * kTsPacketSize;
    files.push_back(std::move(file));
  }
  const std::string stream = builder.build();
  const size_t split = stream.size() / 2 / 188 * 188;
  const auto parts = test::write_parts(scratch.path(), stream, {split});
  test::FailingRecordingFiles failing;
  const uint64_t bad_start = 1200000, bad_end = 1230000;
  failing.bad = {{parts[0].filename().string(), bad_start, bad_end}};
  run(parts, failing);

  const auto ranges = all_of<event::UnreadableRange>(events);
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].start, bad_start);
  EXPECT_GE(ranges[0].end, bad_end);
  EXPECT_LT(ranges[0].end, bad_end + TsReader::kFirstSkip);
  const event::Finished& done = finished();
  EXPECT_EQ(done.counters.unreadable_ranges, 1u);
  EXPECT_EQ(done.counters.unreadable_bytes, ranges[0].end - ranges[0].start);
  EXPECT_EQ(done.total_bytes_read, stream.size() - done.counters.unreadable_bytes)
      << "both parts read to the end";
  // Every file whose record lies wholly outside the range comes out as without the fault.
  size_t touched = 0;
  for (const File& file : files) {
    if (file.end <= ranges[0].start || file.first >= ranges[0].end) {
      const auto path = out / file.name;
      EXPECT_TRUE(std::filesystem::exists(path) && test::read_file(path) == file.body) << file.name;
    } else {
      ++touched;
    }
  }
  EXPECT_LE(touched, 2u);
}

// The window's command and zelvan-extract start runs through the same call, which refuses a
// recording that is not a regular file before anything starts.
TEST(ExtractionControl, RefusesRecordingsThatAreNotRegularFiles) {
  ScratchDir scratch;
  test::write_file(scratch / "good.ts", "");
  ASSERT_EQ(::mkfifo((scratch / "live.ts").c_str(), 0600), 0);
  std::filesystem::create_directories(scratch / "folder.ts");
  const struct {
    const char* why;
    std::string path;
    std::string error;
  } cases[] = {
      {"a named pipe", (scratch / "live.ts").string(),
       "Cannot read \"" + (scratch / "live.ts").string() + "\": it is a named pipe, not a regular file"},
      {"a folder", (scratch / "folder.ts").string(),
       "Cannot read \"" + (scratch / "folder.ts").string() + "\": it is a folder, not a regular file"},
      {"a device", "/dev/zero", "Cannot read \"/dev/zero\": it is a device, not a regular file"},
  };
  for (const auto& c : cases) {
    auto control = std::make_shared<ExtractionControl>();
    std::vector<ExtractionEvent> events;
    auto started =
        start_extraction(control, {.sources = {scratch / "good.ts", c.path}, .output_dir = scratch / "out"},
                         test::collect_into(events));
    ASSERT_FALSE(started) << c.why;
    EXPECT_EQ(started.error(), c.error) << c.why;
    EXPECT_EQ(control->workers_started, 0u) << c.why;
    EXPECT_FALSE(std::filesystem::exists(scratch / "out")) << c.why;
  }
}

}  // namespace
}  // namespace zelvan
