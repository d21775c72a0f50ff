#include "extractor/output_store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "extractor/name_sanitizer.h"
#include "extractor/output_file.h"
#include "record_test_helpers.h"
#include "support/collecting_sink.h"
#include "support/file_bytes.h"
#include "support/record_builder.h"
#include "support/scratch_dir.h"

namespace zelvan {
namespace {

using test::files_below;
using test::read_file;
using test::ScratchDir;
using test::store_copies;
using test::StoreCopy;
using test::whole_copy;

// Output error messages end with this text, so the tables hold only the part that differs.
constexpr std::string_view kAdvice = " \u2014 check free disk space and permissions";

// Expected events pass through the same to_json as the reported ones, so a mismatch is printed as
// readable text.
std::string J(ExtractionEvent e) { return to_json(e); }

// The first `kept` bytes of a `declared`-byte copy of `name`, cut off by a following record.
std::vector<StoreCopy> cut(const std::string& name, size_t declared, size_t kept, char fill) {
  return {test::cut_copy(name, declared, std::string(kept, fill))};
}

std::vector<StoreCopy> whole(const std::string& name, const std::string& body) {
  return {whole_copy(name, body)};
}

// The events about `name` only.
std::vector<std::string> events_of(const std::vector<std::string>& events, const std::string& name) {
  std::vector<std::string> mine;
  for (const auto& line : events) {
    // The quotes make the match exact, so "a" does not find "a.txt". Resync lines are left out
    // because they tell of the damage in the stream and not of the copy that was kept.
    if (line.find("\"" + name + "\"") != std::string::npos && line.find("resynced") == std::string::npos)
      mine.push_back(line);
  }
  return mine;
}

// ---------------------------------------------------------------------------------------------
// Which copy the output folder keeps.

TEST(OutputStore, KeepsTheBestCopy) {
  const std::string n = "f.bin";
  const struct {
    const char* why;
    std::string on_disk;  // a file left by an earlier run ("" for none)
    std::vector<StoreCopy> copies;
    std::vector<std::string> events;  // fileStarted omitted
    ExtractedFile listed;
    char kept_fill;
  } cases[] = {
      {"a complete copy, then a repeat: skipped and not rewritten",
       "",
       whole(n, std::string(50, 'a')) + whole(n, std::string(50, 'b')),
       {J(event::FileCompleted{n, 50, 50, false}), J(event::SkippedRepeat{n, 50}),
        J(event::FileCompleted{n, 50, 50, false})},
       {n, 50, false},
       'a'},
      {"truncated first copy, later complete: promoted",
       "",
       cut(n, 5000, 1000, 'a') + whole(n, std::string(5000, 'b')),
       {J(event::FileCompleted{n, 1000, 5000, true}), J(event::Promoted{n, 1000, 5000, false}),
        J(event::FileCompleted{n, 5000, 5000, false})},
       {n, 5000, false},
       'b'},
      {"truncated, then a shorter truncated copy: discarded",
       "",
       cut(n, 5000, 1000, 'a') + cut(n, 5000, 800, 'b'),
       {J(event::FileCompleted{n, 1000, 5000, true}), J(event::FileCompleted{n, 1000, 5000, true})},
       {n, 1000, true},
       'a'},
      {"truncated, then an equally long truncated copy: the first stays",
       "",
       cut(n, 5000, 1000, 'a') + cut(n, 5000, 1000, 'b'),
       {J(event::FileCompleted{n, 1000, 5000, true}), J(event::FileCompleted{n, 1000, 5000, true})},
       {n, 1000, true},
       'a'},
      {"truncated, then a longer truncated copy: promoted, still truncated",
       "",
       cut(n, 5000, 1000, 'a') + cut(n, 5000, 1200, 'b'),
       {J(event::FileCompleted{n, 1000, 5000, true}), J(event::Promoted{n, 1000, 1200, true}),
        J(event::FileCompleted{n, 1200, 5000, true})},
       {n, 1200, true},
       'b'},
      {"a truncated copy is never skipped as a repeat",
       "",
       cut(n, 10, 4, 'a') + cut(n, 10, 4, 'b') + whole(n, std::string(10, 'c')),
       {J(event::FileCompleted{n, 4, 10, true}), J(event::FileCompleted{n, 4, 10, true}),
        J(event::Promoted{n, 4, 10, false}), J(event::FileCompleted{n, 10, 10, false})},
       {n, 10, false},
       'c'},
      {"earlier run's file, complete new copy: promoted",
       std::string(70, 'o'),
       whole(n, std::string(60, 'b')),
       {J(event::Promoted{n, 70, 60, false}), J(event::FileCompleted{n, 60, 60, false})},
       {n, 60, false},
       'b'},
      {"earlier run's file, no larger truncated copy: kept and taken as incomplete",
       std::string(70, 'o'),
       cut(n, 100, 70, 'b'),
       {J(event::FileCompleted{n, 70, 100, true})},
       {n, 70, true},
       'o'},
      {"earlier run's file, larger truncated copy: promoted",
       std::string(70, 'o'),
       cut(n, 100, 71, 'b'),
       {J(event::Promoted{n, 70, 71, true}), J(event::FileCompleted{n, 71, 100, true})},
       {n, 71, true},
       'b'},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (!c.on_disk.empty()) test::write_file(dir / n, c.on_disk);
    const auto run = store_copies(dir.path(), c.copies);
    std::vector<std::string> mine;
    for (const auto& line : events_of(run.events, n)) {
      if (line.find("fileStarted") == std::string::npos) mine.push_back(line);
    }
    EXPECT_EQ(mine, c.events) << c.why;
    ASSERT_FALSE(run.outcome.files.empty()) << c.why;
    EXPECT_EQ(run.outcome.files.front(), c.listed) << c.why;
    EXPECT_EQ(read_file(dir / n), std::string(c.listed.size, c.kept_fill)) << c.why;
    EXPECT_FALSE(std::filesystem::exists(dir / (n + ".zelvan-part"))) << c.why;
  }
}

TEST(OutputStore, CountsRepeatsAndPromotions) {
  ScratchDir dir;
  const auto run = store_copies(dir.path(), cut("a", 10, 3, 'x') + whole("a", "0123456789") +
                                                whole("a", "0123456789") + whole("a", "0123456789"));
  EXPECT_EQ(run.outcome.counters.promotions, 1u);
  EXPECT_EQ(run.outcome.counters.skipped_repeats, 2u);
  EXPECT_EQ(run.outcome.files, (std::vector<ExtractedFile>{{"a", 10, false}}));
}

TEST(OutputStore, ARepeatReportsTheSizeOnDisk) {
  ScratchDir dir;
  OutputStore store(dir.path());
  std::vector<ExtractionEvent> events;
  test::hand_copies(store, whole("a.txt", "12345"), events);
  test::write_file(dir / "a.txt", "changed by someone else");
  events.clear();
  test::hand_copies(store, whole("a.txt", "12345"), events);
  EXPECT_EQ(test::as_json(events),
            (std::vector<std::string>{J(event::SkippedRepeat{"a.txt", 5}), J(event::FileStarted{"a.txt", 5}),
                                      J(event::FileCompleted{"a.txt", 23, 5, false})}));
}

TEST(OutputStore, WritesThroughAPartFile) {
  ScratchDir dir;
  OutputStore store(dir.path());
  std::vector<ExtractionEvent> events;
  const std::string body(100, 'p');
  ASSERT_TRUE(store.start_file("photo.jpg", body.size(), std::nullopt, events));
  store.write(test::as_bytes(std::string_view(body).substr(0, 40)));
  EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"photo.jpg.zelvan-part"});
  store.write(test::as_bytes(std::string_view(body).substr(40)));
  store.finalize(RecordEnd::complete, events);
  EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"photo.jpg"});
  EXPECT_EQ(read_file(dir / "photo.jpg"), std::string(100, 'p'));
}

TEST(OutputStore, AnAbandonedRunLeavesThePartFileWithItsBytes) {
  ScratchDir dir;
  {
    OutputStore store(dir.path());
    std::vector<ExtractionEvent> events;
    ASSERT_TRUE(store.start_file("a.bin", 10, std::nullopt, events));
    store.write(test::as_bytes("0123"));
  }
  EXPECT_EQ(read_file(dir / "a.bin.zelvan-part"), "0123");
}

// ---------------------------------------------------------------------------------------------
// Names and paths.

TEST(OutputStore, PlacesFilesInsideTheOutputFolder) {
  const struct {
    const char* why;
    std::vector<std::string> names;
    std::vector<std::string> on_disk;  // below the output folder
    std::vector<std::string> listed;
  } cases[] = {
      {"levels become folders", {"a/b\\c.txt"}, {"a/b/c.txt"}, {"a/b/c.txt"}},
      {"climbing out stays inside", {"../../etc/passwd"}, {"etc/passwd"}, {"etc/passwd"}},
      {"absolute names stay inside",
       {"/tmp/x", "\\\\server\\share\\y"},
       {"server/share/y", "tmp/x"},
       {"tmp/x", "server/share/y"}},
      {"dot-dot hidden behind blanks and dots", {" .. /. ./.../z"}, {"z"}, {"z"}},
      {"nameless records are numbered",
       {" . ", "..", "/"},
       {"unnamed_1", "unnamed_2", "unnamed_3"},
       {"unnamed_1", "unnamed_2", "unnamed_3"}},
      {"reserved device names", {"CON.txt", "lpt1/x"}, {"_CON.txt", "_lpt1/x"}, {"_CON.txt", "_lpt1/x"}},
  };
  for (const auto& c : cases) {
    ScratchDir root;
    const auto out = root / "out";
    std::vector<StoreCopy> copies;
    for (const auto& name : c.names) copies.push_back(whole_copy(name, "data"));
    const auto run = store_copies(out, copies);
    EXPECT_EQ(files_below(out), c.on_disk) << c.why;
    EXPECT_EQ(files_below(root.path()).size(), c.on_disk.size()) << c.why << ": written outside";
    std::vector<std::string> listed;
    for (const auto& f : run.outcome.files) listed.push_back(f.name);
    EXPECT_EQ(listed, c.listed) << c.why;
  }
}

TEST(OutputStore, ExtractsNamesLongerThanAFileNameMayBe) {
  // 300 Persian letters are 600 bytes: far more than the 255 a file name may have, well within
  // the 1023 a record name may have. The run goes on, and a repeat is still known as one.
  std::string title;
  for (int i = 0; i < 300; ++i) title += "\xD9\xBE";
  const std::string name = "folder/" + title + ".mp4";
  ScratchDir root;
  const auto out = root / "out";
  const auto run = store_copies(out, whole(name, "data") + whole(name, "data") + whole("after.txt", "more"));
  ASSERT_FALSE(run.outcome.pending_error.has_value()) << run.outcome.pending_error->message;
  ASSERT_EQ(run.outcome.files.size(), 2u);
  const ExtractedFile& kept = run.outcome.files[0];
  EXPECT_EQ(kept, (ExtractedFile{kept.name, 4, false}));
  EXPECT_EQ(read_file(out / kept.name), "data");
  EXPECT_EQ(run.outcome.counters.skipped_repeats, 1u);
  EXPECT_EQ(read_file(out / "after.txt"), "more");
}

// A link planted in the output folder is never written through, and never ends the run: a link
// where a folder level goes is a name clash (the level goes under its "~" name), a link at the
// part file's or the final name is replaced.
TEST(OutputStore, NeverFollowsALinkOutOfTheOutputFolder) {
  const struct {
    const char* why;
    std::string link;  // made inside the output folder, pointing outside
    bool to_folder;
    std::string name;    // the record's name
    std::string placed;  // where its file is found
  } cases[] = {
      {"a linked folder level", "sub", true, "sub/x.txt", clash_free_level("sub") + "/x.txt"},
      {"a linked deeper level", "a", true, "a/b/x.txt", clash_free_level("a") + "/b/x.txt"},
      {"a linked part file", "x.txt.zelvan-part", false, "x.txt", "x.txt"},
      {"a link at the final name is replaced, not written through", "x.txt", false, "x.txt", "x.txt"},
  };
  for (const auto& c : cases) {
    ScratchDir root;
    const auto out = root / "out";
    const auto outside = root / "outside";
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(outside);
    test::write_file(outside / "victim", "untouched");
    std::filesystem::create_symlink(c.to_folder ? outside : outside / "victim", out / c.link);

    const auto run = store_copies(out, whole(c.name, "evil"));
    EXPECT_EQ(files_below(outside), std::vector<std::string>{"victim"}) << c.why;
    EXPECT_EQ(read_file(outside / "victim"), "untouched") << c.why;
    EXPECT_FALSE(run.outcome.pending_error) << c.why;
    EXPECT_FALSE(std::filesystem::is_symlink(out / c.placed)) << c.why;
    EXPECT_EQ(read_file(out / c.placed), "evil") << c.why;
  }
}

// ---------------------------------------------------------------------------------------------
// Output errors, each caused for real.

// Lowers the file-size limit of this process and ignores SIGXFSZ, so that writes beyond the
// limit fail with EFBIG instead of killing the test; both are restored afterwards.
class FileSizeLimit {
 public:
  // The old limit is read first, and the signal is ignored before the limit drops, so there is no
  // moment at which a write could kill the process. The limit holds for the whole process, not
  // just for the files of one test.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit is lowered. An unprivileged process may raise that again up to the hard
    // limit, but could not restore a lowered hard limit.
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // The reverse order of the constructor: the limit goes back up while the signal is still
  // ignored.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_handler_;
};

constexpr std::string_view kLeftOut = " \u2014 this file was left out; the others go on";

// A file beyond the file-size limit fails with EFBIG: that file's failure, reported once as a
// fileFailed event; the run goes on with the next file.
TEST(OutputStore, AFileTooLargeFailsAloneAndTheRunGoesOn) {
  // Sizes against the write buffer's: a body larger than it goes to the file as it comes, a
  // smaller one waits in the buffer until the flush.
  constexpr size_t kLimit = kOutputBufferSize / 4;
  const struct {
    const char* why;
    std::string name;
    size_t body_size;
    std::string message;
  } cases[] = {
      {"a body larger than the buffer beyond the file-size limit", "big.bin", kOutputBufferSize + kLimit,
       "Could not write output file for \"big.bin\": File too large (os error 27)"},
      {"a buffered body beyond the file-size limit", "mid.bin", 2 * kLimit,
       "Could not flush output file for \"mid.bin\": File too large (os error 27)"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    std::optional<FileSizeLimit> limit(std::in_place, kLimit);
    OutputStore store(dir.path());
    std::vector<ExtractionEvent> events;
    test::hand_copies(store, whole(c.name, std::string(c.body_size, 'b')) + whole("second.txt", "fine"),
                      events);
    limit.reset();
    EXPECT_FALSE(store.has_pending_error()) << c.why;
    const ParseOutcome outcome = finish_store(store);
    EXPECT_FALSE(outcome.pending_error) << c.why;
    EXPECT_EQ(test::all_of<event::FileFailed>(events),
              (std::vector<event::FileFailed>{{c.name, c.message + std::string(kLeftOut)}}))
        << c.why;
    EXPECT_EQ(outcome.counters.failed_files, 1u) << c.why;
    ASSERT_EQ(outcome.files.size(), 2u) << c.why;
    EXPECT_TRUE(outcome.files[0].truncated) << c.why;
    EXPECT_EQ(read_file(dir / "second.txt"), "fine") << c.why;
  }
}

// A failed write in the middle of a better copy must not cost the copy the folder already has:
// the failed copy holds fewer bytes than were counted, so it replaces and removes nothing.
TEST(OutputStore, AFailedWriteNeverReplacesTheKeptCopy) {
  // Sizes against the write buffer's: a body larger than it goes to the file as it comes, a
  // smaller one waits in the buffer until the flush.
  constexpr size_t kLimit = kOutputBufferSize / 4;
  const struct {
    const char* why;
    size_t body_size;
  } cases[] = {
      {"the write of a large run fails", kOutputBufferSize + kLimit},
      {"the flush of the buffered body fails", 2 * kLimit},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string earlier(1000, 'e');  // left by an earlier run, taken as incomplete
    test::write_file(dir / "movie.bin", earlier);
    std::optional<FileSizeLimit> limit(std::in_place, kLimit);
    const auto run = store_copies(dir.path(), whole("movie.bin", std::string(c.body_size, 'n')));
    limit.reset();
    EXPECT_EQ(run.outcome.counters.failed_files, 1u) << c.why;
    EXPECT_EQ(read_file(dir / "movie.bin"), earlier) << c.why;
    EXPECT_TRUE(std::filesystem::exists(dir / "movie.bin.zelvan-part")) << c.why;
    EXPECT_EQ(run.outcome.counters.promotions, 0u) << c.why;
    ASSERT_EQ(run.outcome.files.size(), 1u) << c.why;
    EXPECT_EQ(run.outcome.files[0], (ExtractedFile{"movie.bin", 1000, true})) << c.why;
  }
}

// fsync cannot be made to fail on a real local file system, so these go through the seam.
struct FsyncScript final : RealOutputFs {
  mutable std::vector<int> results;  // errno per call, 0 for success; then success
  mutable size_t calls = 0;
  int fsync_once(int) const override {
    const int e = calls < results.size() ? results[calls] : 0;
    ++calls;
    if (e == 0) return 0;
    errno = e;
    return -1;
  }
};

TEST(OutputStore, TreatsAFailedSyncLikeAFailedFlush) {
  FsyncScript scripted;
  const struct {
    const char* why;
    std::vector<int> fsync_errors;
    const char* message;  // nullptr: no error
    size_t fsync_calls;
    bool ends_the_run;  // an error of the device; the others are this file's
  } cases[] = {
      {"device error", {EIO}, "Input/output error (os error 5)", 1, true},
      {"file system cannot sync", {EINVAL}, "Invalid argument (os error 22)", 1, false},
      {"sync not supported", {ENOTSUP}, "Operation not supported (os error 95)", 1, false},
      {"interruptions are retried", {EINTR, EINTR}, nullptr, 3, false},
  };
  for (const auto& c : cases) {
    scripted.results = c.fsync_errors;
    scripted.calls = 0;
    ScratchDir dir;
    const auto run = store_copies(dir.path(), whole("x.txt", "12345"), std::string::npos, scripted);
    EXPECT_EQ(scripted.calls, c.fsync_calls) << c.why;
    if (c.message) {
      const std::string text = "Could not flush output file for \"x.txt\": " + std::string(c.message);
      if (c.ends_the_run) {
        ASSERT_TRUE(run.outcome.pending_error) << c.why;
        EXPECT_EQ(run.outcome.pending_error->message, text + std::string(kAdvice)) << c.why;
        EXPECT_EQ(run.outcome.pending_error->code, "output_flush") << c.why;
      } else {
        EXPECT_FALSE(run.outcome.pending_error) << c.why;
        EXPECT_EQ(run.outcome.counters.failed_files, 1u) << c.why;
      }
      // Bytes that may not be on the device never take the final name.
      EXPECT_NE(std::find(run.events.begin(), run.events.end(), J(event::FileCompleted{"x.txt", 0, 5, true})),
                run.events.end())
          << c.why;
      EXPECT_FALSE(std::filesystem::exists(dir / "x.txt")) << c.why;
      EXPECT_EQ(read_file(dir / "x.txt.zelvan-part"), "12345") << c.why;
    } else {
      EXPECT_FALSE(run.outcome.pending_error) << c.why;
      EXPECT_EQ(run.events.back(), J(event::FileCompleted{"x.txt", 5, 5, false})) << c.why;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The write buffer.

TEST(OutputFile, KeepsEveryByteAcrossBufferBoundaries) {
  const size_t cap = kOutputBufferSize;
  const struct {
    const char* why;
    std::vector<size_t> appends;
  } cases[] = {
      {"fills the buffer exactly, then more", {cap - 1, 1, 1}},
      {"one run of exactly the buffer goes direct", {cap}},
      {"a run that does not fit flushes first", {1, cap}},
      {"larger than the buffer", {3, cap + 1, 2}},
      {"many small runs", {7, 7, 7, cap - 21, 7, 7}},
  };
  std::vector<uint8_t> buffer(cap);
  for (const auto& c : cases) {
    ScratchDir dir;
    const auto path = dir / "f";
    std::string expected;
    {
      OutputFile file(FsFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), real_output_fs()),
                      buffer);
      for (const size_t n : c.appends) {
        std::string run(n, '\0');
        for (size_t i = 0; i < n; ++i) run[i] = static_cast<char>((expected.size() + i) * 131 >> 3);
        ASSERT_TRUE(file.append(test::as_bytes(run))) << c.why;
        expected += run;
      }
      ASSERT_TRUE(file.flush()) << c.why;
    }
    EXPECT_EQ(read_file(path), expected) << c.why;
  }
}

}  // namespace
}  // namespace zelvan
