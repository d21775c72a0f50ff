// The notification at the end of a long run, and the window's own texts in both languages.
#include "main/run_end_notice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvan {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sets only the two members these tests vary. Everything else on the event stays as default
// construction leaves it, and the disk-full case below fills in its stop details afterwards.
event::Finished finished(std::vector<ExtractedFile> files, std::string end_state) {
  event::Finished e;
  e.files = std::move(files);
  e.end_state = std::move(end_state);
  return e;
}

// One watcher sees several runs in a row, so each expectation also shows that an earlier run
// leaves nothing behind for the next. Times are passed in as offsets from a fixed t0, so nothing
// sleeps.
TEST(RunWatch, ARunEndsAtFinishedOrFailedAndTakesItsTimeFromStarted) {
  RunWatch watch;
  const Clock::time_point t0{};
  EXPECT_FALSE(watch.observe(event::Started{10, 1, 0x1ff}, t0));
  EXPECT_FALSE(watch.observe(event::Progress{5, 10, 1.0, 50.0}, t0 + 5s));
  EXPECT_FALSE(watch.observe(event::FileCompleted{"finished", 1, 1, false}, t0 + 6s))
      << "a file named like a tag is no end";
  // The time counts from Started at 0 s, not from the later progress or file events, hence 12 s.
  // Only "b" has its truncated flag set, so one of the two files is incomplete.
  const auto end = watch.observe(finished({{"a", 1, false}, {"b", 2, true}}, "clean"), t0 + 12s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, RunEnd::Kind::complete);
  EXPECT_EQ(end->took, 12s);
  EXPECT_EQ(end->files, 2u);
  EXPECT_EQ(end->incomplete, 1u);

  EXPECT_FALSE(watch.observe(event::Started{}, t0 + 20s));
  // The second run started at 20 s and ends at 21 s: 1 s shows that the new Started replaced the
  // first start time.
  const auto stopped = watch.observe(finished({}, "cancelled"), t0 + 21s);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->kind, RunEnd::Kind::stopped);
  EXPECT_EQ(stopped->took, 1s);

  // The previous run already ended at 21 s and no Started followed, so its start must not be
  // reused here; doing so would give 20 s instead of zero.
  const auto failed = watch.observe(event::Failed{"Disk full"}, t0 + 40s);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, RunEnd::Kind::failed);
  EXPECT_EQ(failed->message, "Disk full");
  EXPECT_EQ(failed->took, 0ms) << "a failure without a start took no time worth announcing";

  // A run that the output folder stopped ends with finished, and still is a failure.
  EXPECT_FALSE(watch.observe(event::Started{}, t0 + 50s));
  event::Finished full = finished({{"a", 1, false}}, "output-failed");
  full.stop_message = "Could not write output file for \"b\": No space left on device (os error 28)";
  // With this set, the watcher must report a failure although the event is Finished and one file
  // was extracted.
  full.stop_failure =
      event::Failed{full.stop_message, "output_write", "b", "ENOSPC", "No space left on device"};
  const auto stopped_by_disk = watch.observe(full, t0 + 55s);
  ASSERT_TRUE(stopped_by_disk);
  EXPECT_EQ(stopped_by_disk->kind, RunEnd::Kind::failed);
  EXPECT_EQ(stopped_by_disk->message, full.stop_message);
}

TEST(NoticeFor, OnlyALongRunThatEndedOutOfSightInThePageLanguage) {
  // Every run gets a message, whatever its kind, so the complete and stopped cases also prove that
  // this text stays out of their bodies.
  const auto run = [](RunEnd::Kind kind, std::chrono::milliseconds took, uint64_t files = 0,
                      uint64_t incomplete = 0) {
    RunEnd end;
    end.kind = kind;
    end.took = took;
    end.files = files;
    end.incomplete = incomplete;
    end.message = "No space left on device (os error 28)";
    return end;
  };
  // An empty title stands for "no notice expected"; the body is then not compared.
  struct Case {
    const char* why;
    RunEnd end;
    bool focused;
    UiLanguage language;
    std::optional<std::string> title;
    std::string body;
  };
  // The limit is exclusive: 10'000 ms gives no notice, while 10'001 ms does.
  const Case cases[] = {
      {"ten seconds exactly is not longer",
       run(RunEnd::Kind::complete, 10'000ms, 3),
       false,
       UiLanguage::english,
       {},
       ""},
      {"the user watched it end", run(RunEnd::Kind::complete, 60s, 3), true, UiLanguage::english, {}, ""},
      {"complete, English", run(RunEnd::Kind::complete, 10'001ms, 1), false, UiLanguage::english,
       "Extraction complete", "1 file"},
      {"incomplete files are counted", run(RunEnd::Kind::complete, 11s, 12, 3), false, UiLanguage::english,
       "Extraction complete", "12 files, 3 incomplete"},
      {"Persian digits and comma", run(RunEnd::Kind::complete, 11s, 12, 3), false, UiLanguage::persian,
       "استخراج کامل شد", "۱۲ فایل، ۳ ناقص"},
      {"stopped by the user", run(RunEnd::Kind::stopped, 11s, 0), false, UiLanguage::persian,
       "استخراج متوقف شد", "۰ فایل"},
      {"a failure carries the system's text", run(RunEnd::Kind::failed, 11s), false, UiLanguage::english,
       "Extraction failed", "No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    const auto notice = notice_for(c.end, c.focused, c.language);
    // Presence is compared first, so past the next line both the notice and the expected title
    // hold a value and can be dereferenced.
    ASSERT_EQ(notice.has_value(), c.title.has_value()) << c.why;
    if (!notice) continue;
    EXPECT_EQ(notice->title, *c.title) << c.why;
    EXPECT_EQ(notice->body, c.body) << c.why;
  }
}

TEST(RunWatchingListener, PassesEveryEventOnAndReportsTheEndAfterIt) {
  struct Recorder : DiagnosticListener {
    std::vector<std::string> seen;
    void on_extraction_event(const ExtractionEvent& event, std::string_view line) override {
      seen.push_back(std::string(event_tag(event)) + " " + std::string(line));
    }
    void on_report_ready(const DiagnosticReportReady& ready) override {
      seen.push_back("report " + ready.report_path);
    }
  };
  auto inner = std::make_shared<Recorder>();
  std::vector<std::string> order;
  // The callback reads the recorder's size at the moment it runs, which turns the order of
  // forwarding and reporting into text that can be compared.
  RunWatchingListener listener(
      inner, [&](RunEnd) { order.push_back("end after " + std::to_string(inner->seen.size())); });
  listener.on_extraction_event(event::Started{}, R"({"type":"started"})");
  listener.on_report_ready(DiagnosticReportReady{"s", "/out/report.json", "/logs"});
  listener.on_extraction_event(finished({}, "clean"), R"({"type":"finished"})");
  EXPECT_EQ(inner->seen, (std::vector<std::string>{R"(started {"type":"started"})", "report /out/report.json",
                                                   R"(finished {"type":"finished"})"}));
  // Started, the report and finished make three. An end reported before its event was passed on
  // would read "end after 2".
  EXPECT_EQ(order, (std::vector<std::string>{"end after 3"}));
}

TEST(NativeTexts, PersianSpellingAndTheLanguageRule) {
  EXPECT_EQ(ui_language_from_code("en"), UiLanguage::english);
  // The match is exact and case-sensitive: even "EN" and an empty code fall back to Persian.
  for (const char* code : {"fa", "", "EN", "de"})
    EXPECT_EQ(ui_language_from_code(code), UiLanguage::persian) << code;
  // Only the digits change; Latin letters, the comma and the decimal point stay as they were.
  EXPECT_EQ(persian_digits("rec 2026, 1.5"), "rec ۲۰۲۶, ۱.۵");
  EXPECT_EQ(std::string(native_texts(UiLanguage::persian).all_files_filter), "همه فایل\u200cها")
      << "the plural suffix is joined with a zero-width non-joiner";
  EXPECT_EQ(std::string(native_texts(UiLanguage::english).open_button), "_Open");
  EXPECT_EQ(std::string(native_texts(UiLanguage::persian).ok_button), "تأیید");
}

}  // namespace
}  // namespace zelvan
