// Recordings that reach the window from outside the page: the dialog's filter, a drop's URI list,
// the command line, and the check each path gets before the page hears of it.
#include <fnmatch.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <glib.h>

#include "main/launch_arguments.h"
#include "main/opened_recordings.h"
#include "main/recording_files.h"
#include "main/uri_list.h"
#include "support/scratch_dir.h"

namespace zelvan {
namespace {

// Each letter of an extension becomes a bracket with both its cases and a digit stays as it is, so
// "m2ts" gives "*.[mM]2[tT][sS]".
TEST(RecordingPatterns, OfferRecordingsInAnyCaseAndNothingElse) {
  EXPECT_EQ(recording_patterns(),
            (std::vector<std::string>{"*.[tT][sS]", "*.[tT][rR][pP]", "*.[mM][tT][sS]", "*.[mM]2[tT][sS]"}));
  struct Case {
    const char* name;
    bool offered;
  };
  const Case cases[] = {
      {"rec_1.ts", true},   {"REC_1.TS", true},                          // receivers write upper case
      {"Rec_2.M2ts", true},                                              // and mixed case
      {"night.TRP", true},  {"clip.MTS", true}, {"rec.ts.part", false},  // the extension must end the name
      {"notes.txt", false}, {"rec_ts", false},                           // no dot
      {"rec.m3ts", false},                                               // the digit is not a wildcard
  };
  const auto patterns = recording_patterns();
  for (const auto& c : cases) {
    bool matched = false;
    // GTK's patterns are fnmatch's: brackets and "*", nothing case-folded.
    for (const auto& p : patterns) matched = matched || fnmatch(p.c_str(), c.name, 0) == 0;
    EXPECT_EQ(matched, c.offered) << c.name;
  }
}

// A URI in the list ends up either in paths, decoded, or in not_local, exactly as it was written,
// so the page can name what was left out. Comment lines appear in neither.
TEST(UriList, LocalFilesBecomePathsTheRestIsNamed) {
  // A file URI may carry the name of the computer it was made on. The name is asked for at run
  // time, so the case holds on any machine.
  const std::string host = g_get_host_name();
  struct Case {
    const char* why;
    std::string list;
    std::vector<std::string> paths;
    std::vector<std::string> not_local;
  };
  const Case cases[] = {
      {"CRLF list, percent-encoded blank",
       "file:///media/usb/REC%201.TS\r\nfile:///media/usb/rec_2.ts\r\n",
       {"/media/usb/REC 1.TS", "/media/usb/rec_2.ts"},
       {}},
      {"a bare LF ends a line too", "file:///a.ts\nfile:///b.ts", {"/a.ts", "/b.ts"}, {}},
      {"comment lines are skipped", "# from the file manager\r\nfile:///a.ts\r\n", {"/a.ts"}, {}},
      {"Persian name, UTF-8 percent-encoded", "file:///r/%D8%B6%D8%A8%D8%B7.ts\r\n", {"/r/ضبط.ts"}, {}},
      {"localhost is this computer", "file://localhost/r/a.ts\r\n", {"/r/a.ts"}, {}},
      {"so is its own host name", "file://" + host + "/r/a.ts\r\n", {"/r/a.ts"}, {}},
      {"another computer's file", "file://nas.example/r/a.ts\r\n", {}, {"file://nas.example/r/a.ts"}},
      {"a web address",
       "https://example.org/rec.ts\r\nfile:///a.ts\r\n",
       {"/a.ts"},
       {"https://example.org/rec.ts"}},
      {"empty drop", "", {}, {}},
  };
  for (const auto& c : cases) {
    const UriListPaths got = paths_from_uri_list(c.list);
    EXPECT_EQ(got.paths, c.paths) << c.why;
    EXPECT_EQ(got.not_local, c.not_local) << c.why;
  }
}

TEST(LaunchArguments, RecordingsOptionsAndTheirEnd) {
  struct Case {
    const char* why;
    std::vector<const char*> args;
    bool ok;
    bool automation;
    std::vector<std::string> recordings;
  };
  const Case cases[] = {
      {"none", {}, true, false, {}},
      {"recordings in order", {"rec_2.ts", "rec_1.ts"}, true, false, {"rec_2.ts", "rec_1.ts"}},
      {"WebKitWebDriver's option beside recordings", {"--automation", "a.ts"}, true, true, {"a.ts"}},
      {"\"--\" ends the options",
       {"--", "-odd.ts", "--automation"},
       true,
       false,
       {"-odd.ts", "--automation"}},
      {"a lone dash is a name", {"-"}, true, false, {"-"}},
      {"unknown option", {"--verbose", "a.ts"}, false, false, {}},
  };
  for (const auto& c : cases) {
    const auto got = parse_launch_arguments(c.args);
    ASSERT_EQ(static_cast<bool>(got), c.ok) << c.why;
    // Only one case fails, the one with --verbose, so its text can be written out here. Another
    // refused option would need its expected text in Case.
    if (!got) {
      EXPECT_EQ(got.error(), std::string("zelvan-extractor: unknown option --verbose\n") + kUsage);
      continue;
    }
    EXPECT_EQ(got->automation, c.automation) << c.why;
    EXPECT_EQ(got->recordings, c.recordings) << c.why;
  }
  // Asking for help is a successful parse with a flag set, not an error, so the caller has to look
  // at the flag before it uses the recordings.
  const auto help = parse_launch_arguments(std::vector<const char*>{"--help"});
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->help);
}

// None of these folders has to exist, because the path is worked out from its text alone:
// "/home/u/rec" with "./sub/../REC 2.TS" loses "sub/.." without a look at the disk. An empty
// result means that the argument names no local file.
TEST(LaunchArguments, RelativeRecordingsAreTakenFromTheStartDirectory) {
  struct Case {
    const char* argument;
    std::optional<std::string> resolved;
  };
  const Case cases[] = {
      {"rec_1.ts", "/home/u/rec/rec_1.ts"},
      {"./sub/../REC 2.TS", "/home/u/rec/REC 2.TS"},  // resolved by name
      {"../other/rec.ts", "/home/u/other/rec.ts"},
      {"/media/usb/rec.ts", "/media/usb/rec.ts"},               // absolute stays
      {"file:///media/usb/REC%201.TS", "/media/usb/REC 1.TS"},  // "Open with" may pass a URI
      {"sftp://nas.example/rec.ts", std::nullopt},              // no local file behind it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_recording_argument(c.argument, "/home/u/rec"), c.resolved) << c.argument;
  }
}

TEST(OpenedRecordings, RegularFilesAreTakenEverythingElseRefusedWithItsReason) {
  test::ScratchDir dir;
  // The unnamed stream is destroyed at the end of the statement, which writes and closes the file
  // before it is checked.
  std::ofstream(dir / "rec_1.ts") << "x";
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "rec_1.ts", dir / "link.ts");
  std::filesystem::create_symlink(dir / "gone.ts", dir / "dangling.ts");
  const auto p = [&](const char* name) { return (dir / name).string(); };
  // Links are followed: link.ts is taken, under its own name and not its target's, while a link to
  // nothing counts as missing. So does "rec_1.ts/x", for which the system reports ENOTDIR instead
  // of ENOENT, as it leads through a file.
  OpenedRecordings opened = check_opened_recordings(
      {p("rec_1.ts"), p("link.ts"), p("gone.ts"), p("folder"), p("dangling.ts"), p("rec_1.ts/x")});
  // Adds to the refusals already there, so the web address comes last in the expected list.
  refuse_not_local(opened, {"https://example.org/rec.ts"});
  EXPECT_EQ(opened.paths, (std::vector<std::string>{p("rec_1.ts"), p("link.ts")}));
  EXPECT_EQ(opened.refused, (std::vector<RefusedRecording>{{p("gone.ts"), "missing"},
                                                           {p("folder"), "notFile"},
                                                           {p("dangling.ts"), "missing"},
                                                           {p("rec_1.ts/x"), "missing"},
                                                           {"https://example.org/rec.ts", "notLocal"}}));
  const OpenedRecordings one = check_opened_recordings({p("rec_1.ts"), std::string("/r/\xff.ts")});
  // The bytes of U+FFFD stand in an ordinary literal between two raw ones, because a raw literal
  // does not resolve escapes. The scratch path is pasted in as it is, so it must hold nothing that
  // JSON would escape.
  EXPECT_EQ(recordings_added_payload(one), R"({"paths":[")" + p("rec_1.ts") +
                                               R"("],"refused":[{"path":"/r/)"
                                               "\xEF\xBF\xBD"
                                               R"(.ts","reason":"missing"}]})")
      << "a name that is not UTF-8 still reaches the page, with U+FFFD";
}

// A drop takes recordings only: other files that came along are named, not added.
TEST(OpenedRecordings, ADropTakesRecordingsOnly) {
  test::ScratchDir dir;
  for (const char* name :
       {"rec_1.ts", "REC_2.TS", "b.m2ts", "c.Trp", "d.mts", "notes.txt", "ts", ".ts", "rec.ts.txt"}) {
    std::ofstream(dir / name) << "x";
  }
  const auto p = [&](const char* name) { return (dir / name).string(); };
  // The name ".ts" would match the dialog's pattern "*.[tT][sS]", since fnmatch lets "*" stand for
  // nothing, but a drop wants a name before the dot. In "rec.ts.txt" only the last extension
  // counts.
  const OpenedRecordings opened =
      check_opened_recordings({p("rec_1.ts"), p("REC_2.TS"), p("b.m2ts"), p("c.Trp"), p("d.mts"),
                               p("notes.txt"), p("ts"), p(".ts"), p("rec.ts.txt"), p("gone.ts")},
                              TakenFiles::recordings_only);
  EXPECT_EQ(opened.paths,
            (std::vector<std::string>{p("rec_1.ts"), p("REC_2.TS"), p("b.m2ts"), p("c.Trp"), p("d.mts")}));
  // Refusals keep the order of the drop. gone.ts has a recording's extension, so its reason is
  // that it is missing, not that it is no recording.
  EXPECT_EQ(opened.refused, (std::vector<RefusedRecording>{{p("notes.txt"), "notRecording"},
                                                           {p("ts"), "notRecording"},
                                                           {p(".ts"), "notRecording"},
                                                           {p("rec.ts.txt"), "notRecording"},
                                                           {p("gone.ts"), "missing"}}));
}

TEST(DialogStartFolder, TheWantedFolderElseRemovableMediaElseTheDialogsOwn) {
  test::ScratchDir dir;
  // The folders are made in reverse order of name, so that the expected "STICK A" stands for a
  // choice by name and not by creation.
  std::filesystem::create_directories(dir / "media" / "STICK B");
  std::filesystem::create_directories(dir / "media" / "STICK A");
  // A plain file beside the folders must not be offered as a place to start.
  std::ofstream(dir / "media" / "a file") << "x";
  std::filesystem::create_directories(dir / "recordings");
  const std::string media = (dir / "media").string();
  const std::string none = (dir / "no media").string();
  // The wanted folder wins whenever it exists. If it is gone or none is named, the media roots are
  // tried in order and a root that does not exist is passed over. With no folder found, the result
  // is empty and the dialog decides for itself.
  EXPECT_EQ(dialog_start_folder((dir / "recordings").string(), {none, media}), (dir / "recordings").string());
  EXPECT_EQ(dialog_start_folder((dir / "gone").string(), {none, media}),
            (dir / "media" / "STICK A").string());
  EXPECT_EQ(dialog_start_folder("", {media}), (dir / "media" / "STICK A").string());
  EXPECT_EQ(dialog_start_folder("", {none}), "");
}

TEST(OpenedRecordings, AFileTheProgramMayNotReadIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  test::ScratchDir dir;
  std::ofstream(dir / "locked.ts") << "x";
  // The file still exists and is a regular one, so neither "missing" nor "notFile" fits; only a
  // check of read access finds the reason. It can still be deleted with the scratch folder, as
  // that needs rights on the folder and not on the file.
  std::filesystem::permissions(dir / "locked.ts", std::filesystem::perms::none);
  const auto opened = check_opened_recordings({(dir / "locked.ts").string()});
  EXPECT_EQ(opened.refused, (std::vector<RefusedRecording>{{(dir / "locked.ts").string(), "unreadable"}}));
}

}  // namespace
}  // namespace zelvan
