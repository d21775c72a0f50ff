// zelvan-extract run as a user runs it: a child process with its own log folder.
#ifdef ZELVAN_EXTRACT_BIN

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/record_builder.h"
#include "support/scratch_dir.h"
#include "support/test_stream_builder.h"

// POSIX leaves the declaration of environ to the program; spawn copies the parent's environment
// from it.
extern char** environ;

namespace zelvan {
namespace {

using test::read_file;
using test::record_bytes;
using test::ScratchDir;
using test::TsStreamBuilder;

// getline drops the newline and a closing newline adds no empty line, so "a\nb\n" gives two lines.
// Empty text gives an empty vector, on which front() and back() must not be called.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The caller owns both members: the process has to be reaped with wait_exit, and stdout_fd closed
// when it is not -1. A pid of -1 means that no child was started.
struct Child {
  pid_t pid = -1;
  int stdout_fd = -1;  // read end when stdout is a pipe
};

// Starts the tool with XDG_STATE_HOME set to `state`; stdout goes to `stdout_path` (or a pipe
// when empty), stderr to `stderr_path`.
Child spawn(const std::vector<std::string>& args, const std::filesystem::path& state,
            const std::filesystem::path& stdout_path, const std::filesystem::path& stderr_path) {
  int pipe_fds[2] = {-1, -1};
  // O_CLOEXEC makes both pipe ends vanish from the child at execve, while the copy that dup2 puts
  // on standard output stays open. Without it the tool would hold a read end of its own pipe and
  // would never notice that its reader had gone.
  if (stdout_path.empty() && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // The inherited value is dropped, not just followed by the new one: with two entries of the
    // same name a lookup may return the first, and the tool would then log into the real user's
    // folder.
    if (std::string_view(*e).starts_with("XDG_STATE_HOME=")) continue;
    env.emplace_back(*e);
  }
  env.push_back("XDG_STATE_HOME=" + state.string());
  // These hold pointers into env and all, so both vectors must be complete before data() is taken,
  // as a later push_back could move the strings. execve also needs each array to end in a null
  // pointer. Everything that allocates happens before the fork.
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The path of the binary is both argv[0] and the file that execve runs; there is no PATH search.
  std::vector<std::string> all = {ZELVAN_EXTRACT_BIN};
  all.insert(all.end(), args.begin(), args.end());
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  // The child leaves this block either through execve or through _exit. _exit skips the exit
  // handlers and the stdio buffers inherited from the test program, so a failed start does not
  // print pending test output twice. The 127 is what a shell reports for a command it cannot find.
  if (pid == 0) {
    // O_TRUNC empties what an earlier run in the same test left in the file, so the text read back
    // belongs to this run alone.
    const int out =
        stdout_path.empty() ? pipe_fds[1] : ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent must give up its write end, or a reader of the pipe would never see end of file
  // after the child exits.
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

// Waits again when a signal interrupts waitpid. Death by a signal becomes 128 plus its number, as
// in a shell: SIGTERM (15) gives 143. A crash therefore can't pass for the 0, 1 or 2 that the
// tests expect.
int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// GoogleTest builds a new fixture for each test, so folders and captured text are not shared
// between tests. Runs within one test do share them: a second run() finds the logs and output of
// the first.
class ZelvanExtractTest : public ::testing::Test {
 protected:
  // Must stay the first member, because the paths below are initialised from it in declaration
  // order.
  ScratchDir scratch;
  // Passed as XDG_STATE_HOME but not created here, so a test can tell from its existence whether
  // the tool wrote a log.
  std::filesystem::path state = scratch / "state";
  std::filesystem::path logs = state / "ZelvanExtractor" / "logs";
  std::filesystem::path out = scratch / "out";
  std::string stdout_text, stderr_text;

  // Runs the tool to its end and returns its exit code. An empty stdout_path is replaced by a
  // scratch file, so this never takes the pipe branch of spawn. The output is read after the child
  // has exited and is therefore complete.
  int run(const std::vector<std::string>& args, std::filesystem::path stdout_path = {}) {
    if (stdout_path.empty()) stdout_path = scratch / "stdout.txt";
    const Child child = spawn(args, state, stdout_path, scratch / "stderr.txt");
    const int code = wait_exit(child.pid);
    // The type check matters for /dev/full: reading that device yields zeros without end, so the
    // captured text is left empty instead.
    stdout_text = std::filesystem::is_regular_file(stdout_path) ? read_file(stdout_path) : "";
    stderr_text = read_file(scratch / "stderr.txt");
    return code;
  }

  // A two-part recording: rec_2.ts then rec_10.ts, with a record across the cut.
  std::vector<std::string> split_recording() {
    TsStreamBuilder builder(6530);
    builder.add_pat_pmt().add_data(record_bytes("a.txt", "alpha"));
    builder.add_data(record_bytes("dir/b.bin", std::string(3000, 'b'))).add_null_packets(3);
    const std::string bytes = builder.build();
    // With 188-byte transport packets half the stream is a multiple of 94, so the extra 5 bytes
    // put the cut inside a packet and not between two.
    test::write_file(scratch / "rec_2.ts", std::string_view(bytes).substr(0, bytes.size() / 2 + 5));
    test::write_file(scratch / "rec_10.ts", std::string_view(bytes).substr(bytes.size() / 2 + 5));
    // The later part comes first on purpose: recordings[1] is rec_2.ts. The tool has to sort by
    // number, since both the given order and a plain text sort would put rec_10.ts first.
    return {(scratch / "rec_10.ts").string(), (scratch / "rec_2.ts").string()};
  }

  // Expects a single run so far in this test. The extension of "x.report.json" is ".json", so
  // report copies are not counted. With no log it records a failure and returns an empty path
  // rather than index an empty vector.
  std::filesystem::path only_session_log() {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(logs)) {
      if (e.path().extension() == ".jsonl") found.push_back(e.path());
    }
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? std::filesystem::path() : found[0];
  }
};

TEST_F(ZelvanExtractTest, HelpExplainsTheCommand) {
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_TRUE(
      stdout_text.starts_with("Usage: zelvan-extract [--events] [--single-copy] [--reread] [--verbose] -o "
                              "OUTPUT_DIR RECORDING...\n"));
  // Samples of the text, so other wording may change freely. The --single-copy entry runs to its
  // line end and so also fixes the column where descriptions begin.
  for (const char* must : {"--events", "--output", "SIGTERM", "Exit status", "zelvan-extraction-report.json",
                           "--single-copy        keep the single best copy of each file instead of\n"}) {
    EXPECT_NE(stdout_text.find(must), std::string::npos) << must;
  }
  EXPECT_EQ(stderr_text, "");
}

// Each case must end with exit code 2, an exact message and no trace on disk. The hint to use
// --help follows mistakes in the arguments themselves; paths that turn out unusable get the
// message alone.
TEST_F(ZelvanExtractTest, RefusesBadCommandLinesBeforeDoingAnything) {
  // One byte is enough for a recording here, because each case is refused before its content
  // matters. The same file also serves as the output path that is not a folder.
  test::write_file(scratch / "a-file", "x");
  std::filesystem::create_directories(scratch / "a-folder");
  const std::string hint = "Try 'zelvan-extract --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    std::string expected_stderr;
    const char* why;
  };
  const std::string good = (scratch / "a-file").string();
  const Case cases[] = {
      {{},
       "zelvan-extract: usage: zelvan-extract [--events] [--single-copy] [--reread] [--verbose] -o "
       "OUTPUT_DIR RECORDING...\n" +
           hint,
       "no arguments"},
      {{"--frobnicate", "-o", out.string(), good},
       "zelvan-extract: unknown option '--frobnicate'\n" + hint,
       "unknown option"},
      {{good}, "zelvan-extract: missing the output folder (-o OUTPUT_DIR)\n" + hint, "no output folder"},
      {{"-o", out.string()}, "zelvan-extract: no recordings given\n" + hint, "no recordings"},
      {{"-o", good, good},
       "zelvan-extract: the output path is not a folder: " + good + "\n",
       "output path is a file"},
      {{"-o", out.string(), good, (scratch / "missing.ts").string()},
       "zelvan-extract: cannot read recording " + (scratch / "missing.ts").string() +
           ": No such file or directory (os error 2)\n",
       "a missing recording"},
      {{"-o", out.string(), (scratch / "a-folder").string()},
       "zelvan-extract: Cannot read \"" + (scratch / "a-folder").string() +
           "\": it is a folder, not a regular file\n",
       "a folder given as a recording"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.args), 2) << c.why;
    EXPECT_EQ(stderr_text, c.expected_stderr) << c.why;
    EXPECT_EQ(stdout_text, "") << c.why;
    // The cases share one scratch folder, so anything a case creates would also fail the cases
    // after it.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.why << ": nothing half-done";
    EXPECT_FALSE(std::filesystem::exists(state)) << c.why << ": no session log";
  }
}

TEST_F(ZelvanExtractTest, EventsAreTheSessionLogLineForLine) {
  const auto recordings = split_recording();
  std::vector<std::string> args = {"--events", "-o", out.string()};
  args.insert(args.end(), recordings.begin(), recordings.end());
  ASSERT_EQ(run(args), 0) << stderr_text;
  EXPECT_EQ(stderr_text, "");

  const auto printed = lines_of(stdout_text);
  // An assertion and not an expectation, because the lines below index into the vector.
  ASSERT_GE(printed.size(), 4u);
  EXPECT_EQ(stdout_text, read_file(only_session_log())) << "the same lines, in the same order";
  EXPECT_TRUE(printed[0].starts_with(R"({"type":"started","total_bytes":)"));
  // rec_2.ts was given second but must be opened first, with index 0.
  EXPECT_EQ(printed[1], R"({"type":"sourceOpened","path":")" + recordings[1] +
                            R"(","index":0,"total":2,"size":)" +
                            std::to_string(std::filesystem::file_size(recordings[1])) + "}");
  // Compares a prefix that ends with the file list; the fields after it are left open.
  EXPECT_TRUE(printed.back().starts_with(
      R"({"type":"finished","files":[{"name":"a.txt","size":5,"truncated":false,"missing_bytes":0,"repaired":false,"missing_range_count":0,"first_missing_ranges":[]},{"name":"dir/b.bin","size":3000,"truncated":false,"missing_bytes":0,"repaired":false,"missing_range_count":0,"first_missing_ranges":[]}])"));
  // The full 3000 bytes show that the record was joined across the two parts.
  EXPECT_EQ(read_file(out / "dir/b.bin"), std::string(3000, 'b'));
  const std::string report = read_file(out / "zelvan-extraction-report.json");
  EXPECT_NE(report.find("\"end_state\": \"clean\""), std::string::npos);
  // Replaces just the last extension: "x.jsonl" becomes "x.report.json", the name of the report
  // copy beside its log.
  auto log_copy = only_session_log();
  log_copy.replace_extension(".report.json");
  EXPECT_EQ(read_file(log_copy), report);
}

// The same recording as in the events test, but with the summary on standard output in place of
// JSON lines. The prefix stops before the elapsed time, which differs from run to run.
TEST_F(ZelvanExtractTest, SummaryWithoutEvents) {
  const auto recordings = split_recording();
  ASSERT_EQ(run({"-o", out.string(), recordings[0], recordings[1]}), 0) << stderr_text;
  EXPECT_EQ(stderr_text, "") << "no progress line when standard error is not a terminal";
  EXPECT_TRUE(
      stdout_text.starts_with("Extraction finished.\n  Files:       2 files, 0 incomplete, 0 repaired\n"))
      << stdout_text;
  EXPECT_NE(stdout_text.find("  Report:      " + (out / "zelvan-extraction-report.json").string() + "\n"),
            std::string::npos)
      << stdout_text;
}

// Neither input holds a transport stream: one repeats the byte 0x5a and has no 0x47 sync byte
// anywhere, the other has no bytes at all. Both still count as success, exit code 0.
TEST_F(ZelvanExtractTest, RecordingsWithoutRecordsSaySoAndStillFinish) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"random.ts", std::string(50'000, '\x5a')},
      {"empty.ts", ""},
  };
  for (const auto& c : cases) {
    test::write_file(scratch / c.name, c.bytes);
    // Gives the second case an empty output folder. The state folder is kept, so two logs exist by
    // then and only_session_log would fail here.
    std::filesystem::remove_all(out);
    EXPECT_EQ(run({"-o", out.string(), (scratch / c.name).string()}), 0) << c.name << ": " << stderr_text;
    EXPECT_TRUE(stdout_text.starts_with(
        "No files were found in these recordings. Are they recordings of the Zelvan channel?\n"))
        << c.name << ": " << stdout_text;
  }
}

TEST_F(ZelvanExtractTest, SingleCopyRunRecoversTheFilesToo) {
  const auto recordings = split_recording();
  ASSERT_EQ(run({"--single-copy", "-o", out.string(), recordings[0], recordings[1]}), 0) << stderr_text;
  EXPECT_TRUE(
      stdout_text.starts_with("Extraction finished.\n  Files:       2 files, 0 incomplete, 0 repaired\n"))
      << stdout_text;
  EXPECT_EQ(read_file(out / "a.txt"), "alpha");
  EXPECT_EQ(read_file(out / "dir/b.bin"), std::string(3000, 'b'));
}

TEST_F(ZelvanExtractTest, FullDiskStopsWithExitOneAndSaysWhatWasKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  std::filesystem::create_directories(out);
  if (::mount("zelvan-test", out.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted";
  // Created once the mount has succeeded, so the skips above unmount nothing. As a local it is
  // destroyed before the fixture's scratch folder, which could not be removed while something is
  // mounted in it. MNT_DETACH works even if a file there is still open.
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{out};
  TsStreamBuilder builder(6530);
  // 1 MiB of content against a file system of 256 KiB, so the write must fail partway.
  builder.add_data(record_bytes("big.bin", std::string(1024 * 1024, 'z')));
  test::write_file(scratch / "a.ts", builder.build());

  EXPECT_EQ(run({"-o", out.string(), (scratch / "a.ts").string()}), 1);
  // The file is assembled in place, so the first byte that finds no room fails its write.
  const std::string message =
      "Could not write output file for \"big.bin\": No space left on device (os error 28)"
      " \xE2\x80\x94 check free disk space and permissions";
  // The same sentence has to appear twice: on standard error after the program name, and in the
  // summary's Stopped line.
  EXPECT_EQ(stderr_text, "zelvan-extract: " + message + "\n");
  EXPECT_TRUE(
      stdout_text.starts_with("Extraction stopped: the output folder failed.\n  Stopped:     " + message +
                              "\n  Kept:        the files listed complete are in the output folder; a later "
                              "run into the same folder keeps them and adds the rest\n"))
      << stdout_text;
  // The report has its copy in the log folder at least (the full disk may have no room for it).
  bool copy = false;
  // Matches "x.report.json" but not the ".jsonl" log, so a log without its report does not pass.
  for (const auto& e : std::filesystem::directory_iterator(logs))
    copy = copy || e.path().extension() == ".json";
  EXPECT_TRUE(copy) << "the report of a run that stopped early is written";
  // Even a run that fails closes its log with the finished event.
  EXPECT_TRUE(lines_of(read_file(only_session_log())).back().starts_with(R"({"type":"finished")"));
}

// An output folder that cannot be made (here under a file) stops the run at the first file, exit
// 1, and the summary names the copy of the report that was written: the one beside the log.
TEST_F(ZelvanExtractTest, AnOutputFolderThatCannotBeMadeStopsWithExitOne) {
  test::write_file(scratch / "notes.txt", "a file, not a folder");
  const std::filesystem::path below_a_file = scratch / "notes.txt" / "out";
  // Each call of split_recording writes the same two files and returns the same paths, so calling
  // it twice does no harm.
  EXPECT_EQ(run({"-o", below_a_file.string(), split_recording()[0], split_recording()[1]}), 1);
  EXPECT_NE(stderr_text.find("Not a directory (os error 20)"), std::string::npos) << stderr_text;
  EXPECT_TRUE(stdout_text.starts_with("Extraction stopped: the output folder failed.\n")) << stdout_text;
  const size_t at = stdout_text.find("  Report:      ");
  ASSERT_NE(at, std::string::npos) << stdout_text;
  // 15 is the length of the "  Report:      " label. With the label at 100 and the line end at
  // 160, the path starts at 115 and is 160 - 100 - 15 = 45 characters long.
  const std::string named = stdout_text.substr(at + 15, stdout_text.find('\n', at) - at - 15);
  EXPECT_TRUE(std::filesystem::is_regular_file(named)) << named;
  EXPECT_EQ(std::filesystem::path(named).parent_path(), logs) << named;
}

// On Linux each write to /dev/full fails with ENOSPC, error 28, which stands in for a full disk
// behind a redirect. The lost output must turn into exit code 1 even though the output folder
// itself is fine.
TEST_F(ZelvanExtractTest, EventsToAFullOutputStopTheRunWithExitOne) {
  const auto recordings = split_recording();
  ASSERT_EQ(run({"--events", "-o", out.string(), recordings[0]}, "/dev/full"), 1);
  EXPECT_EQ(stderr_text,
            "zelvan-extract: could not write the events to standard output: No space left on device (os "
            "error 28)\n");
}

}  // namespace
}  // namespace zelvan

#endif  // ZELVAN_EXTRACT_BIN
