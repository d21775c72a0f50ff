/*
 * Runs whole extraction sessions over small recordings built in memory and written to a scratch
 * folder, and checks both the events and the files that come out. The fixture's run hands the
 * session its request, a cancel flag, a stepping clock and a sink that gathers events into one
 * vector, from which the tests read. Hooks called on delivery let a test act in mid-run. Some
 * tests about disk errors and syncing use an in-memory file system for the output, and the last
 * test drives a session through ExtractionControl on a worker thread.
 */
#include "extractor/extraction_session.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "extractor/extraction_control.h"
#include "extractor/output_file.h"
#include "logging/diagnostic_recorder.h"
#include "support/collecting_sink.h"
#include "support/failing_recording_files.h"
#include "support/file_bytes.h"
#include "support/random_bytes.h"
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

using test::CollectingSink;
using test::SteppingClock;

// The pattern repeats every 97 bytes, so a lost or doubled packet shows in a comparison: 184
// payload bytes are one full period and 87 more, which shifts what follows the gap. body_of(3,
// 'a') is "abc"; a size of 0 gives an empty body.
std::string body_of(size_t size, char seed) {
  std::string body(size, '\0');
  for (size_t k = 0; k < size; ++k) body[k] = static_cast<char>(seed + static_cast<char>(k % 97));
  return body;
}

using test::all_of;

// Each test gets a fresh fixture, so events, the cancel flag and the clock start anew. out is
// built from scratch and has to stay declared after it, since members are initialised in the order
// of their declaration.
class SessionTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  std::filesystem::path out = scratch / "out";
  std::vector<ExtractionEvent> events;
  std::atomic<bool> cancel{false};
  // Passed on by address, so a test can set it at any time before run. Tests use it to act at a
  // chosen event, such as raising cancel or rewriting the recording.
  std::function<void(const ExtractionEvent&)> on_deliver;
  SteppingClock clock{std::chrono::milliseconds(1)};
  bool single_copy = false;

  // Takes single_copy as it stands at the call, so a test sets it first. Events are not cleared
  // here; a test that runs twice clears them in between. The ASSERT ends only this function, and
  // the calling test goes on after it.
  void run(std::vector<std::filesystem::path> sources, const RecordingFiles& files = real_recording_files()) {
    ExtractionRequest request{std::move(sources), out, single_copy};
    auto sink =
        run_extraction_session(request, cancel, test::collect_into(events, &on_deliver), clock, files);
    ASSERT_TRUE(sink);
  }

  const event::Finished& finished() const { return test::finished_of(events); }
};

TEST_F(SessionTest, SplitRecordingIsReadInNaturalOrderAsOneStream) {
  const std::string big = body_of(5000, 'a');
  TsStreamBuilder builder(6530);
  builder.add_pat_pmt().add_data(record_bytes("first.txt", "hello"));
  builder.add_other_pid(0x100, 3).add_data(record_bytes("big.bin", big)).add_null_packets(2);
  builder.add_data(record_bytes("last.txt", "bye"));
  const std::string stream = builder.build();
  // Cut in the middle of big.bin's body, on no packet boundary.
  const size_t cut = stream.size() / 2 + 17;
  // The stream is n packets of 188 bytes, so the cut lies at 94n + 17, which leaves 17 or 111 when
  // divided by 188: one packet begins in the first file and ends in the second. Sorted as plain
  // text, rec_10 would come before rec_2; only an order that compares the numbers joins the halves
  // rightly.
  test::write_file(scratch / "rec_2.ts", std::string_view(stream).substr(0, cut));
  test::write_file(scratch / "rec_10.ts", std::string_view(stream).substr(cut));

  run({scratch / "rec_10.ts", scratch / "rec_2.ts"});

  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(std::get<event::Started>(events[0]), (event::Started{stream.size(), 2, 6530}));
  const auto opened = all_of<event::SourceOpened>(events);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].path, (scratch / "rec_2.ts").string());
  EXPECT_EQ(opened[0].index, 0u);
  EXPECT_EQ(opened[1].path, (scratch / "rec_10.ts").string());

  EXPECT_EQ(read_file(out / "big.bin"), big) << "the record crossing the parts comes out whole";
  EXPECT_EQ(read_file(out / "first.txt"), "hello");
  const auto& done = finished();
  const std::vector<ExtractedFile> files = {
      {"first.txt", 5, false}, {"big.bin", 5000, false}, {"last.txt", 3, false}};
  EXPECT_EQ(done.files, files);
  EXPECT_EQ(done.end_state, "clean");
  EXPECT_EQ(done.total_bytes_read, stream.size());
  EXPECT_EQ(done.counters.total_packets, stream.size() / 188);
  EXPECT_EQ(done.counters.magics_found, 3u);
}

TEST_F(SessionTest, ProgressIsThrottledAndComputedFromTheLastMatchedPacket) {
  // The clock is looked at once per PES packet of data (2048 bytes here), and each look steps
  // it: a progress every third look, 300 ms.
  clock.step = std::chrono::milliseconds(100);
  TsStreamBuilder builder(6530);
  builder.add_pat_pmt().add_data(record_bytes("p.bin", body_of(60000, 'p'))).add_null_packets(5);
  const std::string stream = builder.build();
  test::write_file(scratch / "p.ts", stream);
  run({scratch / "p.ts"});

  const auto progress = all_of<event::Progress>(events);
  ASSERT_GE(progress.size(), 5u);
  uint64_t previous = 0;
  for (const auto& p : progress) {
    EXPECT_EQ(p.total_bytes, stream.size());
    EXPECT_EQ(p.bytes_read % 188, 0u) << "bytes read end at a packet";
    EXPECT_GT(p.bytes_read, previous);
    // The speed covers only the stretch since the event before, in millions of bytes per second
    // over the 0.3 s of three clock steps, and not the average since the start. The first stretch
    // counts from byte 0.
    EXPECT_DOUBLE_EQ(p.mbps, static_cast<double>(p.bytes_read - previous) / 1e6 / 0.3);
    EXPECT_DOUBLE_EQ(p.percent,
                     static_cast<double>(p.bytes_read) / static_cast<double>(stream.size()) * 100.0);
    previous = p.bytes_read;
  }
  EXPECT_LE(progress.back().bytes_read, stream.size() - 5 * 188) << "trailing null packets do not count";
}

TEST_F(SessionTest, PercentIsNotClampedForARecordingThatGrew) {
  clock.step = std::chrono::milliseconds(100);
  TsStreamBuilder builder(6530);
  builder.add_pat_pmt().add_data(record_bytes("g.bin", body_of(20000, 'g')));
  const std::string stream = builder.build();
  test::write_file(scratch / "grows.ts", stream);
  // The size is taken before `started`; the recording doubles before the reader opens it.
  on_deliver = [&](const ExtractionEvent& e) {
    if (std::holds_alternative<event::Started>(e)) test::write_file(scratch / "grows.ts", stream + stream);
  };
  run({scratch / "grows.ts"});
  const auto progress = all_of<event::Progress>(events);
  ASSERT_FALSE(progress.empty());
  // One copy gives about 10 looks at the clock, so the two give about 20, and the last progress,
  // near the 18th, falls in the second copy. The percentage is still taken against the size
  // announced in started, which is why it passes 100.
  EXPECT_GT(progress.back().percent, 100.0);
  EXPECT_EQ(progress.back().total_bytes, stream.size());
  EXPECT_EQ(finished().total_bytes_read, 2 * stream.size());
}

TEST_F(SessionTest, StreamWithoutTheDataPidFinishesCleanWithoutProgress) {
  // With a whole second per look, a single look would be enough for a progress event, so having
  // none shows that packets of other PIDs do not bring one about.
  clock.step = std::chrono::seconds(1);
  TsStreamBuilder builder(6530);
  builder.add_other_pid(0x200, 50).add_null_packets(50);
  test::write_file(scratch / "empty.ts", builder.build());
  run({scratch / "empty.ts"});
  EXPECT_TRUE(all_of<event::Progress>(events).empty());
  EXPECT_EQ(finished().counters.matched_pid_packets, 0u);
  EXPECT_EQ(finished().end_state, "clean");
  EXPECT_TRUE(finished().files.empty());
}

TEST_F(SessionTest, CancelBeforeTheFirstPacket) {
  TsStreamBuilder builder(6530);
  builder.add_data(record_bytes("a.txt", "x"));
  test::write_file(scratch / "a.ts", builder.build());
  // The session takes the flag as it finds it and does not reset it. Clearing a leftover cancel is
  // left to the start through ExtractionControl, as the last test shows.
  cancel = true;
  run({scratch / "a.ts"});
  ASSERT_EQ(events.size(), 2u) << "started, then finished: nothing was read";
  EXPECT_TRUE(std::holds_alternative<event::Started>(events[0]));
  EXPECT_TRUE(finished().files.empty());
  EXPECT_EQ(finished().total_bytes_read, 0u);
  EXPECT_EQ(finished().end_state, "cancelled");
}

TEST_F(SessionTest, CancelWhileAFileIsWrittenKeepsItAsTruncated) {
  single_copy = true;
  TsStreamBuilder builder(6530);
  builder.add_data(record_bytes("done.txt", "complete"));
  builder.add_data(record_bytes("cut.bin", body_of(50000, 'c')));
  test::write_file(scratch / "a.ts", builder.build());
  on_deliver = [&](const ExtractionEvent& e) {
    // Raised when cut.bin has just begun, so the session stops somewhere inside its 50000 bytes.
    // How many arrive before the flag is seen is left open; the checks below ask only for fewer
    // than 50000.
    if (const auto* s = std::get_if<event::FileStarted>(&e); s && s->name == "cut.bin") cancel = true;
  };
  run({scratch / "a.ts"});
  const auto& done = finished();
  EXPECT_EQ(done.end_state, "cancelled");
  ASSERT_EQ(done.files.size(), 2u);
  EXPECT_EQ(done.files[1].name, "cut.bin");
  EXPECT_TRUE(done.files[1].truncated);
  EXPECT_LT(done.files[1].size, 50000u);
  // The reported size must be what really lies on the disk, so bytes still in a buffer at the
  // cancel have to be written out or left out of the count.
  EXPECT_EQ(std::filesystem::file_size(out / "cut.bin"), done.files[1].size);
  for (const auto& c : all_of<event::FileCompleted>(events)) EXPECT_NE(c.name, "cut.bin");
}

TEST_F(SessionTest, AMissingRecordingAmongSeveralIsNamedAndTheOthersAreRead) {
  TsStreamBuilder builder(6530);
  builder.add_data(record_bytes("one.txt", "1"));
  test::write_file(scratch / "rec_1.ts", builder.build());
  TsStreamBuilder third(6530);
  third.add_data(record_bytes("three.txt", "3"));
  test::write_file(scratch / "rec_3.ts", third.build());
  run({scratch / "rec_3.ts", scratch / "rec_2.ts", scratch / "rec_1.ts"});

  EXPECT_EQ(
      std::get<event::Started>(events[0]).total_bytes,
      std::filesystem::file_size(scratch / "rec_1.ts") + std::filesystem::file_size(scratch / "rec_3.ts"))
      << "a size that cannot be read counts 0";
  const auto unreadable = all_of<event::SourceUnreadable>(events);
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].path, (scratch / "rec_2.ts").string()) << "the event names the recording";
  EXPECT_EQ(unreadable[0].message, "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(out / "one.txt"), "1") << "the recording before it was processed";
  EXPECT_EQ(read_file(out / "three.txt"), "3") << "and the one after it";
  ASSERT_TRUE(std::holds_alternative<event::Finished>(events.back()));
  EXPECT_EQ(std::get<event::Finished>(events.back()).counters.unopened_recordings, 1u);

  // When not one of them can be opened there is nothing to read: the run fails, naming the first.
  events.clear();
  // One recording that opens is enough for a finished event with unopened_recordings counted. With
  // none, the last event is failed instead, so finished() is of no use here. rec_2.ts is named
  // because it comes first in order.
  run({scratch / "rec_2.ts", scratch / "rec_4.ts"});
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(std::get<event::Failed>(events.back()).message, "Could not open the recording \"" +
                                                                (scratch / "rec_2.ts").string() +
                                                                "\": No such file or directory (os error 2)");
}

// The broadcaster moves its data from PID 6530 to 258 half-way. Once 6530 has been silent for a
// while and 258 carries a record, the session follows 258 and says so; the files sent on 258
// after that come out (the one that began while the session still waited for 6530 does not).
TEST_F(SessionTest, FollowsTheDataWhenItMovesToAnotherPid) {
  TsStreamBuilder before(6530);
  before.add_data(record_bytes("a.txt", "first on 6530"));
  TsStreamBuilder after(258);
  // The filler is about 22800 packets of 184 payload bytes on the new PID while 6530 is silent:
  // enough for the session to give up the old PID and switch before b.txt arrives. filler.bin
  // itself is not checked.
  after.add_data(record_bytes("filler.bin", test::random_bytes(4 << 20, 7)));
  after.add_data(record_bytes("b.txt", "then on 258"));
  after.add_data(record_bytes("c.txt", "and more on 258"));
  test::write_file(scratch / "rec.ts", before.build() + after.build());
  run({scratch / "rec.ts"});

  const auto changes = all_of<event::PidChanged>(events);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].from, 6530);
  EXPECT_EQ(changes[0].to, 258);
  EXPECT_EQ(read_file(out / "a.txt"), "first on 6530");
  EXPECT_EQ(read_file(out / "b.txt"), "then on 258");
  EXPECT_EQ(read_file(out / "c.txt"), "and more on 258");
  const auto& done = std::get<event::Finished>(events.back());
  EXPECT_EQ(done.counters.pid_changes, 1u);
  EXPECT_EQ(done.counters.total_packets, before.packet_count() + after.packet_count())
      << "a packet replayed into the new PID's filter is counted once";
}

// The PID probe's reading is the main pass's start: no byte of the recording is read twice.
TEST_F(SessionTest, EachByteOfTheRecordingIsReadOnce) {
  TsStreamBuilder builder(6530);
  for (int i = 0; i < 30; ++i)
    builder.add_data(record_bytes("f" + std::to_string(i), test::random_bytes(100000, i)));
  const std::string stream = builder.build();
  test::write_file(scratch / "rec_1.ts", stream);
  test::write_file(scratch / "rec_2.ts", stream);
  // No failure is set on this object; it only counts the bytes handed out. The equality works both
  // ways: more would mean that a part is read again, less that a part is left unread.
  test::FailingRecordingFiles counting;
  run({scratch / "rec_1.ts", scratch / "rec_2.ts"}, counting);
  EXPECT_EQ(counting.bytes_read, 2 * stream.size());
}

// Many small files: after the first ones, they are synced as a batch (one sync of the file
// system) and named then; each is announced complete only once it is under its final name.
TEST_F(SessionTest, ManySmallFilesAreSyncedInBatchesAndAnnouncedOnlyUnderTheirNames) {
  TsStreamBuilder builder(6530);
  constexpr int kFiles = 600;
  for (int i = 0; i < kFiles; ++i)
    builder.add_data(record_bytes("f" + std::to_string(i) + ".txt", "body " + std::to_string(i)));
  test::write_file(scratch / "many.ts", builder.build());
  test::MemoryFs fs;
  ExtractionRequest request{{scratch / "many.ts"}, "/stick/out", false, &fs};
  size_t announced = 0;
  (void)run_extraction_session(
      request, cancel,
      [&](const std::filesystem::path&) {
        auto sink = std::make_unique<CollectingSink>(&events);
        sink->on_deliver = [&](const ExtractionEvent& e) {
          const auto* done = std::get_if<event::FileCompleted>(&e);
          if (!done || done->truncated) return;
          ++announced;
          // The number is cut out of the name: for f12.txt, 7 characters long, substr(1, 2) gives
          // 12, and the body must be "body 12". The file is read while the event is being
          // delivered, so a file renamed only afterwards would fail here even if it ended up
          // right.
          EXPECT_EQ(fs.read("/stick/out/" + done->name),
                    "body " + done->name.substr(1, done->name.size() - 5))
              << "announced before it is under its name";
        };
        return sink;
      },
      clock);
  EXPECT_EQ(announced, static_cast<size_t>(kFiles));
  EXPECT_EQ(finished().files.size(), static_cast<size_t>(kFiles));
  EXPECT_GE(fs.file_system_syncs, 1u);
  // 600 files with one sync each would give at least 600 calls, so a bound of 64 shows the change
  // to batches without fixing after how many files it takes place.
  EXPECT_LT(fs.calls[test::MemoryFs::Call::sync], 64u) << "one sync per file only for the first ones";
}

// The same on a device in memory, without root: a write that finds the device full.
// An output folder that is not there and cannot be made (under a file, in a place where nothing
// may be made, a stick pulled before the start) fails every file alike: the run stops with the
// folder's error, in both modes. An error about one file's own folder is that file's only.
TEST_F(SessionTest, AnOutputFolderThatCannotBeMadeStopsTheRun) {
  TsStreamBuilder builder(6530);
  builder.add_data(record_bytes("docs/a.txt", "first"));
  builder.add_data(record_bytes("b.txt", "second"));
  test::write_file(scratch / "a.ts", builder.build());
  // prepare sets up the in-memory device before the run; its fail hook returns an errno for a call
  // to refuse and 0 for one to let through. system_error also chooses the checks, as an empty one
  // means that the run goes on.
  struct Case {
    const char* why;
    std::function<void(test::MemoryFs&)> prepare;
    std::filesystem::path out;
    const char* system_error;  // "" when the run goes on
  };
  const Case cases[] = {
      {"under a file", [](test::MemoryFs& fs) { fs.add_file("/stick/notes", "x"); }, "/stick/notes/out",
       "ENOTDIR"},
      {"where nothing may be made",
       [](test::MemoryFs& fs) {
         fs.add_folder("/proc");
         fs.fail = [](test::MemoryFs::Call call, std::string_view name) {
           return call == test::MemoryFs::Call::make_folder && name == "x" ? ENOENT : 0;
         };
       },
       "/proc/x", "ENOENT"},
      {"one file's folder only",
       [](test::MemoryFs& fs) {
         // docs is refused only in make_folder_at, used for a folder inside the output folder, so
         // /stick/out itself can still be made. In the case above it is make_folder, for the
         // output folder itself, that fails.
         fs.fail = [](test::MemoryFs::Call call, std::string_view name) {
           return call == test::MemoryFs::Call::make_folder_at && name == "docs" ? ENOENT : 0;
         };
       },
       "/stick/out", ""},
  };
  for (const Case& c : cases) {
    for (const bool single : {false, true}) {
      test::MemoryFs fs;
      c.prepare(fs);
      events.clear();
      (void)run_extraction_session(ExtractionRequest{{scratch / "a.ts"}, c.out, single, &fs}, cancel,
                                   test::collect_into(events), clock);
      const event::Finished& done = finished();
      if (*c.system_error == '\0') {
        EXPECT_EQ(done.end_state, "clean") << c.why << single;
        EXPECT_EQ(all_of<event::FileFailed>(events).size(), 1u) << c.why << single;
        EXPECT_EQ(fs.read(c.out / "b.txt"), "second") << c.why << single;
        continue;
      }
      EXPECT_EQ(done.end_state, "output-failed") << c.why << single;
      ASSERT_TRUE(done.stop_failure) << c.why << single;
      EXPECT_EQ(done.stop_failure->code, "output_directory") << c.why << single;
      EXPECT_EQ(done.stop_failure->system_error, c.system_error) << c.why << single;
      // The folder's error is told once, as stop_failure. An event for each file as well would
      // repeat the same cause as if it were the files' own.
      EXPECT_TRUE(all_of<event::FileFailed>(events).empty()) << c.why << single;
      EXPECT_TRUE(done.files.empty()) << c.why << single;
    }
  }
}

TEST_F(SessionTest, AFullDeviceFailsWithTheWriteErrorTextInBothModes) {
  TsStreamBuilder builder(6530);
  builder.add_data(record_bytes("small.txt", "fits"));
  // The body has to be larger than the free space and yet smaller than the write buffer. Half the
  // buffer meets the second by itself; the first holds as long as kOutputBufferSize is above 512
  // KiB, since the space is set to 256 KiB.
  builder.add_data(record_bytes("huge.bin", body_of(kOutputBufferSize / 2, 'h')));
  builder.add_data(record_bytes("after.txt", "never"));
  test::write_file(scratch / "a.ts", builder.build());
  // In single-copy mode the body waits in the buffer and the full device is met at the flush; in
  // the other mode it is met at the write. The verb of the message and the error code follow that
  // difference.
  for (const auto& [single, action] : {std::pair{true, "flush"}, std::pair{false, "write"}}) {
    test::MemoryFs fs;
    fs.space = 256 * 1024;
    ExtractionRequest request{{scratch / "a.ts"}, "/stick/out", single, &fs};
    events.clear();
    (void)run_extraction_session(request, cancel, test::collect_into(events), clock);
    ASSERT_FALSE(events.empty());
    const auto& done = std::get<event::Finished>(events.back());
    EXPECT_EQ(done.end_state, "output-failed");
    EXPECT_EQ(done.stop_message, std::string("Could not ") + action +
                                     " output file for \"huge.bin\": No space left on device (os error 28)"
                                     " \xE2\x80\x94 check free disk space and permissions");
    // The window words it as a failure: what could not be done to which file, and why.
    ASSERT_TRUE(done.stop_failure);
    EXPECT_EQ(*done.stop_failure,
              (event::Failed{done.stop_message, single ? "output_flush" : "output_write", "huge.bin",
                             "ENOSPC", "No space left on device (os error 28)"}));
    EXPECT_EQ(fs.read("/stick/out/small.txt"), "fits") << "files finalised before stay";
    EXPECT_FALSE(fs.exists("/stick/out/after.txt"));
  }
}

TEST_F(SessionTest, FullFileSystemFailsWithTheWriteErrorText) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  std::filesystem::create_directories(out);
  if (::mount("zelvan-test", out.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  }
  // Unmounts on every way out of the test, a failed ASSERT included, and before the fixture
  // removes the scratch folder, which could not be removed with a file system still mounted in it.
  // MNT_DETACH takes the mount away even if a file on it is still open.
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{out};

  single_copy = true;
  TsStreamBuilder builder(6530);
  builder.add_data(record_bytes("small.txt", "fits"));
  // Smaller than the output store's write buffer: its bytes first reach the disk at the flush.
  builder.add_data(record_bytes("huge.bin", body_of(kOutputBufferSize / 2, 'h')));
  builder.add_data(record_bytes("after.txt", "never"));
  test::write_file(scratch / "a.ts", builder.build());
  run({scratch / "a.ts"});

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(finished().end_state, "output-failed");
  EXPECT_EQ(finished().stop_message,
            "Could not flush output file for \"huge.bin\": No space left on device (os error 28)"
            " \xE2\x80\x94 check free disk space and permissions");
  EXPECT_EQ(read_file(out / "small.txt"), "fits") << "files finalised before stay";
  EXPECT_FALSE(std::filesystem::exists(out / "after.txt"));
}

// Every kind of incident in one stream; the report's file list and details are compared with a
// text written by hand.
TEST_F(SessionTest, RunWithEveryKindOfIncidentWritesItsReport) {
  using test::header_bytes;
  const std::string magic(test::kRecordMagicBytes);
  const std::string last_record = record_bytes("d.txt", "DD");
  std::string data;
  data += record_bytes("a.txt", "AAAA");
  data += magic + header_bytes(0, 5);                                       // rejected: no name
  data += record_bytes("a.txt", "AAAA");                                    // a repeat of a complete file
  // Two magics are met inside a body, and what follows them decides. Here the next record has a
  // valid header, so b.bin is dropped at 30 of 100 bytes and 70 are reported missing. In c.bin the
  // header after the magic has a name length of 0, so it stays content and is noted at offset 2,
  // after xx.
  data += magic + header_bytes(5, 100) + "b.bin" + std::string(30, 'B');    // cut by the next record
  data += record_bytes("c.bin", "xx" + magic + header_bytes(0, 5) + "yy");  // a magic inside a body
  data += record_bytes("b.bin", std::string(100, 'b'));  // a complete copy replaces the cut one
  // The header promises a name of 20 bytes, but the next record's magic comes after 3, so only dmg
  // is salvaged, and d.txt still has to come out whole.
  data += magic + header_bytes(20, 2) + "dmg";           // its name runs into the next record
  data += last_record;
  TsStreamBuilder builder(6530);
  builder.add_pat_pmt().add_data(data);
  test::write_file(scratch / "all.ts", builder.build());

  ExtractionRequest request{{scratch / "all.ts"}, out, /*single_copy=*/true};
  auto sink = run_extraction_session(
      request, cancel,
      [&](const std::filesystem::path& dir) {
        return std::make_unique<DiagnosticRecorder>(dir, nullptr, 1700000000000ULL, scratch / "logs");
      },
      clock);
  // The recorder is destroyed before the report is read, so that anything it writes at its end is
  // in the file.
  sink.reset();

  const std::string report = read_file(out / "zelvan-extraction-report.json");
  // The text is compared from the files list to the very end of the report, so a new member there
  // has to be added here too. b.bin is listed once, with the size of its complete copy; the cut
  // one shows only in resyncs and promotions.
  const std::string expected_tail = R"J(  "files": [
    {
      "name": "a.txt",
      "declared_size": 4,
      "final_size": 4,
      "truncated": false,
      "missing_bytes": 0
    },
    {
      "name": "b.bin",
      "declared_size": 100,
      "final_size": 100,
      "truncated": false,
      "missing_bytes": 0
    },
    {
      "name": "c.bin",
      "declared_size": 28,
      "final_size": 28,
      "truncated": false,
      "missing_bytes": 0
    },
    {
      "name": "d.txt",
      "declared_size": 2,
      "final_size": 2,
      "truncated": false,
      "missing_bytes": 0
    }
  ],
  "on_disk": [],
  "details": {
    "resyncs": [
      {
        "dropped_name": "b.bin",
        "kept_bytes": 30,
        "declared_bytes": 100,
        "missing_bytes": 70
      }
    ],
    "false_positives": [
      {
        "in_file": "c.bin",
        "body_offset": 2
      }
    ],
    "rejected_headers": [
      {
        "name_len": 0,
        "payload_size": 5,
        "reason": "name_len out of range (0)"
      }
    ],
    "skipped_repeats": [
      {
        "name": "a.txt",
        "count": 1
      }
    ],
    "promotions": [
      {
        "name": "b.bin",
        "previous_size": 30,
        "new_size": 100,
        "new_truncated": false
      }
    ],
    "damaged_names": [
      {
        "declared_len": 20,
        "salvaged": "dmg"
      }
    ],
    "repaired_files": [],
    "missing_ranges": [],
    "name_clashes": [],
    "changed_sources": [],
    "skipped_sources": [],
    "refused_states": [],
    "unreadable_sources": [],
    "unreadable_ranges": [],
    "pid_changes": [],
    "failed_files": [],
    "not_listed": {
      "resyncs": 0,
      "false_positives": 0,
      "rejected_headers": 0,
      "skipped_repeats": 0,
      "promotions": 0,
      "damaged_names": 0,
      "repaired_files": 0,
      "missing_ranges": 0,
      "name_clashes": 0,
      "changed_sources": 0,
      "skipped_sources": 0,
      "refused_states": 0,
      "unreadable_sources": 0,
      "unreadable_ranges": 0,
      "pid_changes": 0,
      "failed_files": 0
    }
  }
})J";
  const size_t files_at = report.find("  \"files\": [");
  ASSERT_NE(files_at, std::string::npos) << report;
  EXPECT_EQ(report.substr(files_at), expected_tail);
  // One magic for each of the eight pieces joined above, the rejected and the damaged one
  // included. The magic inside c.bin is not among them; it is counted under false_positive_magics.
  const std::string expected_counters = R"(    "magics_found": 8,
    "rejected_headers": 1,
    "resync_count": 1,
    "false_positive_magics": 1,
    "skipped_repeats": 1,
    "promotions": 1,)";
  EXPECT_NE(report.find(expected_counters), std::string::npos) << report;
  EXPECT_NE(report.find(R"(    "damaged_names": 1,
    "repaired_files": 0,
    "name_clashes": 0,
    "skipped_recordings": 0,
    "completed_earlier": 0,
    "unreadable_bytes": 0,
    "unreadable_ranges": 0,
    "unopened_recordings": 0,
    "changed_recordings": 0,
    "pid_changes": 0,
    "failed_files": 0,
    "end_state": "clean",
    "stop_message": "",
    "file_count": 4,
    "truncated_count": 0
  },)"),
            std::string::npos)
      << report;
  EXPECT_EQ(read_file(out / "d.txt"), "DD");
}

TEST(ExtractionControl, RefusesEmptyListsAndSecondRuns) {
  ScratchDir scratch;
  TsStreamBuilder builder(6530);
  builder.add_data(record_bytes("a.txt", "x"));
  test::write_file(scratch / "a.ts", builder.build());

  auto control = std::make_shared<ExtractionControl>();
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool open = false;
  bool running_at_final_event = false;
  std::vector<ExtractionEvent> events;
  // The sink holds the worker at its first event, so that the second start meets a running session.
  auto make_sink = [&](const std::filesystem::path&) {
    auto sink = std::make_unique<CollectingSink>(&events);
    sink->on_deliver = [&](const ExtractionEvent& e) {
      if (std::holds_alternative<event::Finished>(e)) {
        // The flag is read under its mutex from within the final event. That works only if the
        // worker does not hold running_mutex while it delivers; otherwise this lock would wait for
        // itself.
        std::lock_guard running(control->running_mutex);
        running_at_final_event = control->extraction_running;
      }
      std::unique_lock lock(gate_mutex);
      gate.wait(lock, [&] { return open; });
    };
    return sink;
  };

  auto empty = start_extraction(control, {.sources = {}, .output_dir = scratch / "out"}, make_sink);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "No source files selected");

  cancel_extraction(*control);  // nothing runs: the next start clears it
  const ExtractionRequest one{.sources = {scratch / "a.ts"}, .output_dir = scratch / "out"};
  ASSERT_TRUE(start_extraction(control, one, make_sink));
  // The worker cannot get past its first event yet, so the first session is still running and the
  // refusal does not depend on timing.
  auto second = start_extraction(control, one, make_sink);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Extraction already running");

  {
    // open changes under the mutex, so the worker cannot find it false and then miss the notify
    // just before it starts to wait.
    std::lock_guard lock(gate_mutex);
    open = true;
  }
  gate.notify_all();
  // The worker writes events and running_at_final_event and uses the test's locals by reference,
  // so nothing below may be read, and the test may not end, before it is idle.
  wait_until_idle(*control);
  {
    std::lock_guard lock(control->running_mutex);
    EXPECT_FALSE(control->extraction_running);
  }
  EXPECT_TRUE(running_at_final_event) << "the running mark is cleared only after the final event";
  const auto* done = std::get_if<event::Finished>(&events.back());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->end_state, "clean") << "a cancel sent while idle has no lasting effect";
  EXPECT_EQ(done->files.size(), 1u);
}

}  // namespace
}  // namespace zelvan
