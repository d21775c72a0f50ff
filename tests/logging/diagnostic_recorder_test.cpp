#include "logging/diagnostic_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "logging/log_pruning.h"
#include "support/file_bytes.h"
#include "support/file_entry.h"
#include "support/scratch_dir.h"

namespace zelvan {
namespace {

using test::file_entry;
using test::read_file;
using test::ScratchDir;
using test::write_file;

// The hook runs inside the call and before the pair is stored, so a test can look at the disk
// exactly as it stands when the announcement arrives.
struct CollectingEmitter : EventEmitter {
  std::vector<std::pair<std::string, std::string>> emitted;
  std::function<void(std::string_view)> on_emit;
  void emit(std::string_view name, std::string_view payload) override {
    if (on_emit) on_emit(name);
    emitted.emplace_back(std::string(name), std::string(payload));
  }
};

// What a typed listener heard: each event with its line, and each report announcement, with
// `heard` telling the order ('e' an event, 'r' a report).
struct CollectingListener : DiagnosticListener {
  std::vector<ExtractionEvent> events;
  std::string lines;
  std::vector<DiagnosticReportReady> reports;
  std::string heard;
  void on_extraction_event(const ExtractionEvent& event, std::string_view log_line) override {
    events.push_back(event);
    // The line comes without its line break; adding one makes the collected text comparable byte
    // for byte with the log file.
    lines += std::string(log_line) + "\n";
    heard += 'e';
  }
  void on_report_ready(const DiagnosticReportReady& ready) override {
    reports.push_back(ready);
    heard += 'r';
  }
};

// Counts line breaks, so a last line that has not been ended yet does not count.
size_t line_count(const std::filesystem::path& p) {
  const std::string text = read_file(p);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

event::Finished finished_with(std::vector<ExtractedFile> files) {
  event::Finished f;
  f.files = std::move(files);
  f.end_state = "clean";
  return f;
}

class DiagnosticRecorderTest : public ::testing::Test {
 protected:
  // Must stay the first member: out and logs are built from it in declaration order, and it is
  // destroyed after them.
  ScratchDir scratch;
  std::filesystem::path out = scratch / "out";
  std::filesystem::path logs = scratch / "state/ZelvanExtractor/logs";
  std::shared_ptr<CollectingEmitter> emitter = std::make_shared<CollectingEmitter>();

  // Makes the output folder but not the log folder, whose creation is left to the recorder.
  void SetUp() override { std::filesystem::create_directories(out); }
  // Reads out and logs at the time of the call, so a test can point out elsewhere first and then
  // make its recorder.
  std::unique_ptr<DiagnosticRecorder> recorder(uint64_t started_ms = 1700000000123ULL) {
    return std::make_unique<DiagnosticRecorder>(out, emitting_listener(emitter), started_ms, logs);
  }
};

TEST_F(DiagnosticRecorderTest, LogsEachLineBeforeTheEventIsSeenAndTheReportBeforeFinished) {
  auto rec = recorder();
  const auto log_path = logs / "session-1700000000123.jsonl";
  EXPECT_EQ(rec->log_file_path(), log_path);
  EXPECT_TRUE(std::filesystem::is_directory(logs)) << "the folder is made when the recorder is";
  EXPECT_FALSE(std::filesystem::exists(log_path)) << "nothing is written before the first event";

  std::vector<std::string> seen;
  emitter->on_emit = [&](std::string_view name) {
    // The log is read from disk while the recorder is still alive, so a line held back in a buffer
    // would show up as a count too low.
    seen.push_back(std::string(name) + ":" + std::to_string(line_count(log_path)) + ":" +
                   (std::filesystem::exists(out / "zelvan-extraction-report.json") ? "report" : "-"));
  };
  const std::vector<ExtractionEvent> events = {event::Started{10, 1, 6530}, event::FileStarted{"a", 3},
                                               event::Progress{5, 10, 0.0, 50.0},
                                               finished_with({file_entry("a", 3, false)})};
  for (const auto& e : events) rec->deliver(e);

  // Four events give five announcements. The finished event's line is the fourth in the log and
  // the report is already in place when the report is announced, so the last two entries both say
  // 4 and report.
  const std::vector<std::string> expected = {"extraction-event:1:-", "extraction-event:2:-",
                                             "extraction-event:3:-", "diagnostic-report-ready:4:report",
                                             "extraction-event:4:report"};
  EXPECT_EQ(seen, expected);

  std::string expected_log;
  for (const auto& e : events) expected_log += to_json(e) + "\n";
  EXPECT_EQ(read_file(log_path), expected_log);
  EXPECT_EQ(emitter->emitted.back().second, to_json(events.back())) << "the payload is the log line";
  // Index 3 is the report announcement, after the three earlier events. The paths are pasted in
  // unescaped, so the comparison relies on a scratch path that needs no JSON escaping.
  EXPECT_EQ(emitter->emitted[3].second, R"({"sessionId":"session-1700000000123","reportPath":")" +
                                            (out / "zelvan-extraction-report.json").string() +
                                            R"(","logDir":")" + logs.string() + R"("})");

  const std::string report = read_file(out / "zelvan-extraction-report.json");
  EXPECT_NE(report.find("\"session_id\": \"session-1700000000123\""), std::string::npos);
  EXPECT_EQ(read_file(logs / "session-1700000000123.report.json"), report) << "both copies identical";
  // Unlike a log line, the report ends without a line break.
  EXPECT_NE(report.back(), '\n');
}

// The command-line tool builds its summary from these events and prints these lines as its
// --events output: they must be the very events delivered and the very lines of the log.
TEST_F(DiagnosticRecorderTest, TypedListenerHearsEachEventWithItsLogLine) {
  auto listener = std::make_shared<CollectingListener>();
  DiagnosticRecorder rec(out, listener, 1700000000123ULL, logs);
  const std::vector<ExtractionEvent> events = {
      event::Started{10, 1, 6530}, event::FileStarted{"a", 3}, event::FileRepaired{"a", 3, 2},
      event::Progress{5, 10, 0.0, 50.0}, finished_with({file_entry("a", 3, false, 0, true)})};
  for (const auto& e : events) rec.deliver(e);

  EXPECT_EQ(listener->events, events);
  EXPECT_EQ(listener->lines, read_file(rec.log_file_path()));
  EXPECT_EQ(listener->heard, "eeeere") << "the report is announced just before finished";
  ASSERT_EQ(listener->reports.size(), 1u);
  EXPECT_EQ(listener->reports[0].session_id, "session-1700000000123");
  EXPECT_EQ(listener->reports[0].report_path, (out / "zelvan-extraction-report.json").string());
  EXPECT_EQ(listener->reports[0].log_dir, logs.string());
}

// The final line of a run of many files goes to the log in pieces of about 1 MB: it must be the
// line to_json makes, whole and on its own line; a listener that reads no lines gets none made.
TEST_F(DiagnosticRecorderTest, AFinalLineOfManyFilesIsLoggedWholeAndMadeOnlyForAListenerThatReadsIt) {
  struct LineBlindListener : CollectingListener {
    bool wants_log_lines() const override { return false; }
  };
  std::vector<ExtractedFile> files;
  for (int i = 0; i < 12000; ++i) {
    files.push_back(file_entry(
        "folder" + std::to_string(i % 20) + "/a rather long file name " + std::to_string(i) + ".txt",
        static_cast<uint64_t>(i), i % 7 == 0, 0, false));
  }
  event::Finished done = finished_with(std::move(files));
  for (int i = 0; i < 9000; ++i) {
    FolderFile f;
    f.name = "folder/" + std::to_string(i) + ".bin";
    f.size = f.declared_size = static_cast<uint64_t>(i);
    f.state = OnDisk::complete;
    done.folder_files.push_back(std::move(f));
  }
  const ExtractionEvent started = event::Started{10, 1, 6530};
  const ExtractionEvent finished = done;
  const std::string line = to_json(finished);
  // 2u << 20 is 2,097,152 bytes, so pieces of about 1 MB cannot hold the line in one write. If the
  // line ever became shorter, this stops the test from passing without covering the split.
  ASSERT_GT(line.size(), 2u << 20) << "the line spans several writes";

  for (const bool reads_lines : {true, false}) {
    SCOPED_TRACE(reads_lines ? "a listener that reads lines" : "one that does not");
    // Both passes use the same start time and hence the same log file name; a folder per pass
    // keeps the first log out of the second comparison.
    ScratchDir logs_here;
    const std::shared_ptr<CollectingListener> listener =
        reads_lines ? std::make_shared<CollectingListener>()
                    : std::shared_ptr<CollectingListener>(std::make_shared<LineBlindListener>());
    DiagnosticRecorder rec(out, listener, 1700000000123ULL, logs_here.path());
    rec.deliver(started);
    rec.deliver(finished);
    rec.deliver(started);  // a line after it starts a line of its own
    EXPECT_EQ(read_file(rec.log_file_path()),
              to_json(started) + "\n" + line + "\n" + to_json(started) + "\n");
    ASSERT_EQ(listener->events.size(), 3u);
    EXPECT_EQ(listener->events[1], finished);
    // The listener that reads no lines still hears the finished event, but with an empty line,
    // which leaves just the added line break. The short started lines reach it in full.
    EXPECT_EQ(listener->lines, to_json(started) + "\n" + (reads_lines ? line : std::string()) + "\n" +
                                   to_json(started) + "\n");
  }
}

TEST_F(DiagnosticRecorderTest, RepairedFileReachesTheLogTheEmitterAndTheReport) {
  auto rec = recorder();
  rec->deliver(event::Started{3, 1, 6530});
  rec->deliver(event::FileRepaired{"a", 3, 2});
  rec->deliver(finished_with({file_entry("a", 3, false, 0, true)}));
  const std::string line = R"({"type":"fileRepaired","name":"a","size":3,"copies":2})";
  // The leading line break also shows that the line is not the first: the started line stands
  // before it.
  EXPECT_NE(read_file(rec->log_file_path()).find("\n" + line + "\n"), std::string::npos);
  ASSERT_EQ(emitter->emitted.size(), 4u);
  EXPECT_EQ(emitter->emitted[1], std::make_pair(std::string("extraction-event"), line));
  const std::string report = read_file(out / "zelvan-extraction-report.json");
  // The match includes the report's indentation, so a change of layout fails here too. In this
  // test the 2 is given in the FileRepaired event, not in the finished one.
  EXPECT_NE(report.find(R"("repaired_files": [
      {
        "name": "a",
        "size": 3,
        "copies": 2
      }
    ])"),
            std::string::npos)
      << report;
}

TEST_F(DiagnosticRecorderTest, FailedSessionLeavesAnEarlierReportAloneAndAnnouncesNothing) {
  write_file(out / "zelvan-extraction-report.json", "earlier");
  auto rec = recorder();
  rec->deliver(event::Failed{"No such file or directory (os error 2)"});
  EXPECT_EQ(read_file(out / "zelvan-extraction-report.json"), "earlier");
  EXPECT_FALSE(std::filesystem::exists(logs / "session-1700000000123.report.json"));
  // One announcement, the failed event itself: a report is neither written nor announced for it.
  ASSERT_EQ(emitter->emitted.size(), 1u);
  EXPECT_EQ(emitter->emitted[0].first, "extraction-event");
  // The J delimiter is needed because the message ends in a parenthesis followed by a quote, which
  // would close a plain raw string early.
  EXPECT_EQ(
      read_file(rec->log_file_path()),
      R"J({"type":"failed","message":"No such file or directory (os error 2)","code":"","subject":"","system_error":"","detail":""})J"
      "\n");
}

TEST_F(DiagnosticRecorderTest, UnwritableOutputFolderStillGivesTheLogCopyAndTheAnnouncement) {
  // A regular file in place of the folder makes creating anything below it fail whatever the
  // user's permissions, which a read-only folder would not do for root.
  out = scratch / "a-file";
  write_file(out, "x");
  auto rec = recorder();
  rec->deliver(finished_with({}));
  EXPECT_TRUE(std::filesystem::exists(logs / "session-1700000000123.report.json"));
  ASSERT_EQ(emitter->emitted.size(), 2u);
  EXPECT_EQ(emitter->emitted[0].first, "diagnostic-report-ready");
  EXPECT_NE(emitter->emitted[0].second.find((logs / "session-1700000000123.report.json").string()),
            std::string::npos)
      << "the announced report is the copy that is there: " << emitter->emitted[0].second;
  EXPECT_EQ(emitter->emitted[1].first, "extraction-event");
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << "no temporary left";
  }
}

TEST_F(DiagnosticRecorderTest, UncreatableLogFolderChangesNothingElse) {
  // state is a parent of the log folder, so a regular file of that name keeps the whole path from
  // being made.
  write_file(scratch / "state", "a file where the folder should be");
  auto rec = recorder();
  rec->deliver(event::Started{0, 1, 258});
  rec->deliver(finished_with({}));
  EXPECT_TRUE(std::filesystem::exists(out / "zelvan-extraction-report.json"));
  // Started, report ready, finished: the same announcements as with a working log.
  ASSERT_EQ(emitter->emitted.size(), 3u);
  EXPECT_EQ(emitter->emitted[1].first, "diagnostic-report-ready");
}

TEST_F(DiagnosticRecorderTest, FinishingPrunesToTheThirtyNewestWithTheirReports) {
  std::filesystem::create_directories(logs);
  const auto base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(100);
  // Ages count back from a base 100 hours ago, so the log of the running session is newer than any
  // file made here.
  auto make = [&](const std::string& name, int age_hours) {
    write_file(logs / name, "{}\n");
    std::filesystem::last_write_time(logs / name, base - std::chrono::hours(age_hours));
  };
  for (int k = 1; k <= 31; ++k) {  // session-1 is the oldest
    // session-1 lies 99 hours before the base and session-31 lies 69, so a higher number means a
    // newer log.
    make("session-" + std::to_string(k) + ".jsonl", 100 - k);
    // The reports all carry the base time, newer than the old logs. A report therefore has to go
    // because its log goes, not because of its own age.
    make("session-" + std::to_string(k) + ".report.json", 0);
  }
  // Oldest of all, but not session logs by the exact rule: never touched.
  const char* bystanders[] = {"session-0.JSONL", "Session-0.jsonl", "notes.txt", "session-x.report.json",
                              "session-00.jsonl.bak"};
  for (const char* name : bystanders) make(name, 500);

  auto rec = recorder();
  rec->deliver(event::Started{0, 1, 6530});
  rec->deliver(finished_with({}));

  // The 31 old logs and the running session's make 32; keeping thirty removes the two oldest,
  // session-1 and session-2, and leaves 29 old ones beside the new log.
  for (const char* gone :
       {"session-1.jsonl", "session-1.report.json", "session-2.jsonl", "session-2.report.json"}) {
    EXPECT_FALSE(std::filesystem::exists(logs / gone)) << gone;
  }
  for (int k = 3; k <= 31; ++k) {
    EXPECT_TRUE(std::filesystem::exists(logs / ("session-" + std::to_string(k) + ".jsonl"))) << k;
    EXPECT_TRUE(std::filesystem::exists(logs / ("session-" + std::to_string(k) + ".report.json"))) << k;
  }
  EXPECT_TRUE(std::filesystem::exists(rec->log_file_path()));
  for (const char* name : bystanders) EXPECT_TRUE(std::filesystem::exists(logs / name)) << name;
}

TEST(LogPruning, MissingFolderIsIgnored) {
  ScratchDir scratch;
  // An exception from here would fail the test; the check after it makes sure that the folder was
  // not created on the way.
  prune_session_logs(scratch / "absent");
  EXPECT_FALSE(std::filesystem::exists(scratch / "absent"));
}

}  // namespace
}  // namespace zelvan
