/*
 * Checks two calls against real files in scratch folders: one that names and creates the log
 * folder, one that reads the last report back. The first takes its place from XDG_STATE_HOME, so
 * its tests point that variable into the scratch folder before calling; the reader gets its folder
 * as an argument. Both answer a value or an error text, and the tests compare the texts exactly,
 * errno number included.
 */
#include "logging/diagnostic_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "support/file_bytes.h"
#include "support/scratch_dir.h"

namespace zelvan {
namespace {

using test::ScratchDir;
using test::write_file;

// Sets one environment variable for the length of a test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a string first, because setenv may invalidate the pointer
    // getenv gave.
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was unset is removed again, since setting it to empty would be a different
    // state.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(GetDiagnosticLogDir, CreatesTheFolderAndAnswersItsText) {
  ScratchDir scratch;
  ScopedEnv state("XDG_STATE_HOME", (scratch / "deep/state").string());
  auto dir = get_diagnostic_log_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, (scratch / "deep/state/ZelvanExtractor/logs").string());
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
}

TEST(GetDiagnosticLogDir, AnswersTheCreationError) {
  ScratchDir scratch;
  write_file(scratch / "file", "x");
  // The variable names a plain file, so creating folders below it fails with ENOTDIR, 20 on Linux.
  ScopedEnv state("XDG_STATE_HOME", (scratch / "file").string());
  auto dir = get_diagnostic_log_dir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "Not a directory (os error 20)");
}

TEST(ReadLastDiagnosticReport, AnswersByWhatTheFolderHolds) {
  ScratchDir scratch;
  const auto report = scratch / "zelvan-extraction-report.json";

  auto none = read_last_diagnostic_report(scratch.path());
  ASSERT_TRUE(none) << "a folder without a report is not an error";
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(report)) << "nothing is created";

  auto missing_folder = read_last_diagnostic_report(scratch / "absent");
  ASSERT_TRUE(missing_folder);
  EXPECT_EQ(*missing_folder, std::nullopt);

  write_file(report, "{\n  \"x\": \"\xd8\xaf\"\n}");
  auto text = read_last_diagnostic_report(scratch.path());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::optional<std::string>("{\n  \"x\": \"\xd8\xaf\"\n}")) << "the text is given unparsed";

  // The byte 0xff occurs in no valid UTF-8 text.
  write_file(report, "bad \xff byte");
  auto invalid = read_last_diagnostic_report(scratch.path());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "stream did not contain valid UTF-8");

  std::filesystem::remove(report);
  std::filesystem::create_directory(report);
  auto directory = read_last_diagnostic_report(scratch.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "Is a directory (os error 21)");

  std::filesystem::remove(report);
  ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
  // Nothing has the pipe open for writing, so a plain blocking open for reading would hang the
  // test here.
  auto pipe = read_last_diagnostic_report(scratch.path());
  ASSERT_FALSE(pipe) << "a named pipe is refused, not waited on";
  EXPECT_EQ(pipe.error(), "Invalid argument (os error 22)");
}

}  // namespace
}  // namespace zelvan
