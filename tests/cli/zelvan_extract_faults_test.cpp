// zelvan-extract under faults, as a user or bad luck meets them: killed with -9 at any moment, a
// disk that fills, a recording that is a pipe or that shrinks while it is read, a signal while the
// reader searches gigabytes without a packet. The tool runs as a child process; what it says
// comes from its event lines, and every file it announced complete is compared byte for byte.
#ifdef ZELVAN_EXTRACT_BIN

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "extractor/kept_state_names.h"
#include "support/file_bytes.h"
#include "support/random_bytes.h"
#include "support/record_builder.h"
#include "support/scratch_dir.h"
#include "support/test_stream_builder.h"

extern char** environ;

namespace zelvan {
namespace {

using test::read_file;
using test::record_bytes;
using test::ScratchDir;
using test::TsStreamBuilder;
using Json = nlohmann::json;

struct ToolRun {
  int exit_code = -1;
  std::vector<Json> events;  // the lines of --events, parsed
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;
};

// Runs zelvan-extract with its log folder under `state`. `on_line` hears each line of standard
// output as it comes, with the child's pid. A child still running at `deadline` is killed and
// the run marked timed out: a hang fails the test instead of stopping the suite.
ToolRun run_tool(const std::vector<std::string>& args, const std::filesystem::path& state,
                 const std::function<void(const std::string&, pid_t)>& on_line = nullptr,
                 std::chrono::seconds deadline = std::chrono::seconds(30)) {
  ToolRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  const std::filesystem::path err_path = state.parent_path() / "stderr.txt";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("XDG_STATE_HOME=")) env.emplace_back(*e);
  }
  env.push_back("XDG_STATE_HOME=" + state.string());
  std::vector<std::string> all = {ZELVAN_EXTRACT_BIN};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::string pending;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      run.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    char buffer[65536];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.stdout_text.append(buffer, static_cast<size_t>(n));
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.starts_with("{")) run.events.push_back(Json::parse(line, nullptr, false));
      if (on_line) on_line(line, pid);
    }
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.stderr_text = read_file(err_path);
  return run;
}

class ExtractFaults : public ::testing::Test {
 protected:
  ScratchDir scratch;
  std::filesystem::path state = scratch / "state";
  std::filesystem::path out = scratch / "out";
  std::map<std::string, std::string> contents;  // what each file holds, by name

  // A carousel of `count` files of random content and size, each sent twice.
  std::filesystem::path carousel(size_t count, size_t max_size, uint32_t seed) {
    std::mt19937 random(seed);
    TsStreamBuilder builder(6530);
    builder.add_pat_pmt();
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i) + (i % 3 == 0 ? "/inner.bin" : ".bin");
        if (round == 0)
          contents[name] = test::random_bytes(1 + random() % max_size, seed + static_cast<uint32_t>(i));
        builder.add_data(record_bytes(name, contents[name]));
      }
    }
    const auto path = scratch / "carousel.ts";
    test::write_file(path, builder.build());
    return path;
  }

  // The same carousel (the contents of an earlier carousel() call) sent twice more, each data
  // packet lost at `loss` per 1000 by the draw of `seed`: another day's recording of it.
  std::filesystem::path lossy_day(size_t count, uint32_t seed, unsigned loss, const std::string& name) {
    std::mt19937 random(seed);
    TsStreamBuilder builder(6530);
    builder.add_pat_pmt();
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < count; ++i) {
        const std::string file = "f" + std::to_string(i) + (i % 3 == 0 ? "/inner.bin" : ".bin");
        const std::string record = record_bytes(file, contents[file]);
        for (size_t at = 0; at < record.size(); at += 2048) {
          const size_t first = builder.packet_count();
          builder.add_data(std::string_view(record).substr(at, 2048));
          for (size_t p = first; p < builder.packet_count(); ++p) {
            if (random() % 1000 < loss) builder.drop_packet(p);
          }
        }
      }
    }
    const auto path = scratch / name;
    test::write_file(path, builder.build());
    return path;
  }

  // Every file announced complete (a fileCompleted or the final list, not truncated) holds the
  // bytes that were sent; so does every file under a final name, announced or not.
  // `lossy`: the recordings lost data, so a file under its final name may be an incomplete one
  // with holes; then only what is announced complete, and what the folder's list calls complete
  // on disk, must be whole.
  void expect_announced_files_whole(const ToolRun& run, const std::string& why, bool lossy = false) {
    for (const Json& e : run.events) {
      std::vector<Json> listed;
      if (e.value("type", "") == "fileCompleted") listed.push_back(e);
      if (e.value("type", "") == "finished") {
        listed = e["files"].get<std::vector<Json>>();
        for (const Json& f : e.value("folder_files", Json::array())) {
          if (f["state"] == "incomplete") continue;
          const std::string name = f["name"];
          EXPECT_EQ(read_file(out / name), contents[name]) << why << ": " << name << " complete on disk";
        }
      }
      for (const Json& f : listed) {
        if (f["truncated"].get<bool>()) continue;
        const std::string name = f["name"];
        EXPECT_EQ(read_file(out / name), contents[name]) << why << ": " << name << " announced complete";
      }
    }
    if (lossy || !std::filesystem::exists(out)) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().lexically_relative(out).string();
      if (name.ends_with(".zelvan-part") || name.starts_with("zelvan-extraction-report.json") ||
          zelvan::is_kept_state_name(name)) {
        continue;
      }
      ASSERT_TRUE(contents.contains(name)) << why << ": " << name;
      EXPECT_EQ(read_file(entry.path()), contents[name]) << why << ": " << name << " under its final name";
    }
  }
};

// The kill falls after a given event line, or after a given time; both modes.
TEST_F(ExtractFaults, KillNineLeavesEveryAnnouncedFileWhole) {
  const auto recording = carousel(24, 1'500'000, 7);
  std::mt19937 random(99);
  for (const bool single_copy : {false, true}) {
    int cut_short = 0;  // runs the kill ended before their final event
    for (int k = 0; k < 6; ++k) {
      const bool by_time = k % 2 == 1;
      const size_t after_lines = 2 + random() % 60;
      const auto after_time = std::chrono::microseconds(random() % 300'000);
      const std::string why =
          std::string(single_copy ? "single copy" : "assembling") + ", killed after " +
          (by_time ? std::to_string(after_time.count()) + " us" : std::to_string(after_lines) + " lines");
      std::filesystem::remove_all(out);
      std::vector<std::string> args = {"--events", "-o", out.string(), recording.string()};
      if (single_copy) args.insert(args.begin(), "--single-copy");
      const auto started = std::chrono::steady_clock::now();
      size_t lines = 0;
      bool killed = false;
      const ToolRun run = run_tool(args, state, [&](const std::string&, pid_t pid) {
        const bool due =
            by_time ? std::chrono::steady_clock::now() - started >= after_time : ++lines == after_lines;
        if (due && !killed) killed = ::kill(pid, SIGKILL) == 0;
      });
      ASSERT_FALSE(run.timed_out) << why;
      EXPECT_TRUE(run.exit_code == 128 + SIGKILL || run.exit_code == 0) << why << ": " << run.stderr_text;
      cut_short += run.exit_code == 128 + SIGKILL ? 1 : 0;
      expect_announced_files_whole(run, why);
    }
    EXPECT_GE(cut_short, 3) << "the kills fell after the runs had ended; the carousel is too short";
  }
}

// A run that goes on from what an earlier run kept is killed at any moment, in the middle of
// writing images, state or ledger; the next run into the folder never takes what the killed one
// left for good bytes: everything it announces complete is whole.
TEST_F(ExtractFaults, KillNineWhileGoingOnFromKeptStateNeverDamagesAFile) {
  carousel(12, 300'000, 5);
  const auto day1 = lossy_day(12, 1, 30, "day1.ts");
  const auto day2 = lossy_day(12, 2, 30, "day2.ts");
  // How many lines a whole run over day two prints, so that the kills spread over all of it,
  // the writing of the state at the end (after the last file's line) included.
  std::filesystem::remove_all(out);
  ASSERT_EQ(run_tool({"--events", "-o", out.string(), day1.string()}, state).exit_code, 0);
  const size_t lines_of_a_run =
      run_tool({"--events", "-o", out.string(), day2.string()}, state).events.size();
  ASSERT_GT(lines_of_a_run, 8u);
  int cut_short = 0;
  for (size_t k = 0; k < 6; ++k) {
    const size_t after_lines = k == 5 ? lines_of_a_run - 1 : 2 + k * (lines_of_a_run - 3) / 5;
    const std::string why =
        "killed after " + std::to_string(after_lines) + " of " + std::to_string(lines_of_a_run) + " lines";
    std::filesystem::remove_all(out);
    const ToolRun first = run_tool({"--events", "-o", out.string(), day1.string()}, state);
    ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
    expect_announced_files_whole(first, why + ", day one", true);
    size_t lines = 0;
    bool killed = false;
    const ToolRun cut =
        run_tool({"--events", "-o", out.string(), day2.string()}, state, [&](const std::string&, pid_t pid) {
          if (!killed && ++lines == after_lines) killed = ::kill(pid, SIGKILL) == 0;
        });
    ASSERT_FALSE(cut.timed_out) << why;
    cut_short += cut.exit_code == 128 + SIGKILL ? 1 : 0;
    expect_announced_files_whole(cut, why, true);
    const ToolRun after = run_tool({"--events", "-o", out.string(), day1.string(), day2.string()}, state);
    ASSERT_EQ(after.exit_code, 0) << why << ": " << after.stderr_text;
    expect_announced_files_whole(after, why + ", the run after", true);
  }
  EXPECT_GE(cut_short, 3) << "the kills fell after the runs had ended; the recordings are too short";
}

// A small file system that is full at different points of the run: the run ends with the
// output error (or, when only the report finds no room, finishes), and what it announced
// complete is whole.
TEST_F(ExtractFaults, ADiskThatFillsAtEachStage) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const auto recording = carousel(6, 400'000, 3);
  const struct {
    const char* why;
    const char* size;  // of the file system
    int exit_code;
  } cases[] = {
      {"no room for the first file", "4k", 1},
      {"room for a few files", "600k", 1},
      {"room for about half", "1200k", 1},
      {"room for everything", "8m", 0},
  };
  for (const bool single_copy : {false, true}) {
    for (const auto& c : cases) {
      const std::string why = std::string(c.why) + (single_copy ? " (single copy)" : " (assembling)");
      std::filesystem::create_directories(out);
      if (::mount("zelvan-test", out.c_str(), "tmpfs", 0, (std::string("size=") + c.size).c_str()) != 0) {
        GTEST_SKIP() << "tmpfs cannot be mounted here";
      }
      std::vector<std::string> args = {"--events", "-o", out.string(), recording.string()};
      if (single_copy) args.insert(args.begin(), "--single-copy");
      const ToolRun run = run_tool(args, state);
      EXPECT_FALSE(run.timed_out) << why;
      EXPECT_EQ(run.exit_code, c.exit_code) << why << ": " << run.stderr_text;
      ASSERT_FALSE(run.events.empty()) << why;
      const Json& last = run.events.back();
      if (c.exit_code == 0) {
        EXPECT_EQ(last["type"], "finished") << why;
      } else {
        // Stopped early, and still finished: what was kept is listed.
        EXPECT_EQ(last["type"], "finished") << why;
        EXPECT_EQ(last["end_state"], "output-failed") << why;
        EXPECT_NE(last["stop_message"].get<std::string>().find("No space left on device (os error 28)"),
                  std::string::npos)
            << why << ": " << last.dump();
      }
      expect_announced_files_whole(run, why);
      ::umount2(out.c_str(), MNT_DETACH);
      std::filesystem::remove_all(out);
    }
  }
}

// A recording of a record cut off by a dead signal: zeros for a terabyte (sparse, no disk used).
// A signal that comes while the reader searches them ends the run, cancelled, within moments.
TEST_F(ExtractFaults, SignalsCancelWhileTheReaderSearchesZeros) {
  TsStreamBuilder builder(6530);
  builder.add_pat_pmt().add_data(record_bytes("first.txt", "one"));
  builder.add_data(record_bytes("long.bin", test::random_bytes(400'000, 5)));
  const std::string bytes = builder.build();
  const std::string head = bytes.substr(0, bytes.size() / 2 / 188 * 188);
  const auto recording = scratch / "dead-signal.ts";
  test::write_file(recording, head);
  ASSERT_EQ(::truncate(recording.c_str(), static_cast<off_t>(head.size() + (1ull << 40))), 0);
  for (const int signal : {SIGINT, SIGTERM}) {
    std::filesystem::remove_all(out);
    bool sent = false;
    const ToolRun run = run_tool(
        {"--events", "-o", out.string(), recording.string()}, state, [&](const std::string& line, pid_t pid) {
          if (!sent && line.find(R"("fileStarted","name":"long.bin")") != std::string::npos) {
            sent = ::kill(pid, signal) == 0;
          }
        });
    ASSERT_FALSE(run.timed_out) << strsignal(signal) << ": the signal was not heard";
    ASSERT_TRUE(sent);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    ASSERT_FALSE(run.events.empty());
    const Json& done = run.events.back();
    EXPECT_EQ(done["type"], "finished");
    EXPECT_EQ(done["end_state"], "cancelled") << strsignal(signal);
    ASSERT_EQ(done["files"].size(), 2u);
    EXPECT_EQ(done["files"][1]["name"], "long.bin");
    EXPECT_TRUE(done["files"][1]["truncated"].get<bool>());
    EXPECT_LT(done["total_bytes_read"].get<uint64_t>(), 1ull << 32) << "not read to the end of the zeros";
  }
}

// A named pipe would have the tool wait for ever for a writer; it is refused at once.
TEST_F(ExtractFaults, ANamedPipeIsRefusedBeforeTheRun) {
  const auto fifo = scratch / "live.ts";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const ToolRun run = run_tool({"-o", out.string(), fifo.string()}, state, nullptr, std::chrono::seconds(10));
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.stderr_text, "zelvan-extract: Cannot read \"" + fifo.string() +
                                 "\": it is a named pipe, not a regular file\n");
  EXPECT_FALSE(std::filesystem::exists(out));
}

// The recording is cut short while the tool reads it (a stick pulled and put back, a receiver
// that rewrote it): the run finishes, and the summary, the report and the events say so.
TEST_F(ExtractFaults, ARecordingThatShrinksIsReported) {
  TsStreamBuilder builder(6530);
  builder.add_pat_pmt().add_data(record_bytes("a.bin", test::random_bytes(200'000, 8)));
  const std::string head = builder.build();
  const auto recording = scratch / "shrinks.ts";
  test::write_file(recording, head);
  // Zeros after the data keep the reader busy for far longer than the test waits.
  const uint64_t size = head.size() + (1ull << 40);
  ASSERT_EQ(::truncate(recording.c_str(), static_cast<off_t>(size)), 0);
  bool cut = false;
  const ToolRun run = run_tool({"--events", "-o", out.string(), recording.string()}, state,
                               [&](const std::string& line, pid_t) {
                                 if (!cut && line.find(R"("type":"sourceOpened")") != std::string::npos) {
                                   cut = ::truncate(recording.c_str(), static_cast<off_t>(head.size())) == 0;
                                 }
                               });
  ASSERT_FALSE(run.timed_out);
  ASSERT_TRUE(cut);
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  std::vector<Json> changed;
  for (const Json& e : run.events) {
    if (e["type"] == "sourceChanged") changed.push_back(e);
  }
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["path"], recording.string());
  EXPECT_EQ(changed[0]["size"].get<uint64_t>(), size);
  EXPECT_LT(changed[0]["bytes_read"].get<uint64_t>(), size);
  EXPECT_EQ(run.events.back()["type"], "finished");
  EXPECT_NE(read_file(out / "zelvan-extraction-report.json")
                .find("\"changed_sources\": [\n      {\n        \"path\": \"" + recording.string()),
            std::string::npos);

  // The same cut seen through the summary of a run without --events.
  test::write_file(recording, head);
  ASSERT_EQ(::truncate(recording.c_str(), static_cast<off_t>(size)), 0);
  std::filesystem::remove_all(out);
  std::filesystem::remove_all(state);
  cut = false;
  std::thread cutter([&] {
    // The session log shows when the main pass has opened the recording.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cut && std::chrono::steady_clock::now() < until) {
      const auto logs = state / "ZelvanExtractor" / "logs";
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(logs, ec)) {
        if (e.path().extension() == ".jsonl" &&
            read_file(e.path()).find("\"sourceOpened\"") != std::string::npos) {
          cut = ::truncate(recording.c_str(), static_cast<off_t>(head.size())) == 0;
        }
      }
      ::usleep(2000);
    }
  });
  const ToolRun summary = run_tool({"-o", out.string(), recording.string()}, state);
  cutter.join();
  ASSERT_TRUE(cut);
  EXPECT_EQ(summary.exit_code, 0) << summary.stderr_text;
  EXPECT_NE(summary.stdout_text.find("  Warning:     " + recording.string() +
                                     " changed while it was read (1.1 TB when opened, "),
            std::string::npos)
      << summary.stdout_text;
}

}  // namespace
}  // namespace zelvan

#endif  // ZELVAN_EXTRACT_BIN
