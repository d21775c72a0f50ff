// zelvan-extract on the disks users have: a stick whose reads fail in a bad area (a FUSE
// passthrough that returns EIO there), and output on real FAT32, exFAT and NTFS volumes (small
// images mounted through fusefat, exfat-fuse and ntfs-3g). Skipped with a message where FUSE or
// the tools are not available (they need /dev/fuse and root to mount).
#ifdef ZELVAN_EXTRACT_BIN

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "extractor/output_fs_rules.h"
#include "support/file_bytes.h"
#include "support/random_bytes.h"
#include "support/record_builder.h"
#include "support/scratch_dir.h"
#include "support/test_stream_builder.h"

namespace zelvan {
namespace {

using test::read_file;
using test::record_bytes;
using test::ScratchDir;
using test::TsStreamBuilder;
using Json = nlohmann::json;

// Runs a program, its standard output to `out` (or /dev/null), standard error to /dev/null;
// waits at most `deadline`. Returns its exit code, -1 when it could not run or timed out.
int run_program(const std::vector<std::string>& args, const std::filesystem::path& out = "/dev/null",
                std::chrono::seconds deadline = std::chrono::seconds(60),
                const std::filesystem::path& state = {}) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::dup2(null, STDIN_FILENO);
    if (!state.empty()) ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  const auto until = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool has_program(const std::string& name) { return run_program({"sh", "-c", "command -v " + name}) == 0; }

// Why FUSE mounts cannot be tried here, or nothing.
std::optional<std::string> fuse_unavailable() {
  if (::geteuid() != 0) return "mounting through FUSE needs root here";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is not available";
  if (!has_program("fusermount3") && !has_program("fusermount")) return "fusermount is not installed";
  return std::nullopt;
}

bool is_mount_point(const std::filesystem::path& dir) {
  struct stat at {
  }, parent{};
  return ::stat(dir.c_str(), &at) == 0 && ::stat(dir.parent_path().c_str(), &parent) == 0 &&
         at.st_dev != parent.st_dev;
}

bool wait_for_mount(const std::filesystem::path& dir) {
  for (int i = 0; i < 500; ++i) {
    if (is_mount_point(dir)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void unmount(const std::filesystem::path& dir) {
  for (int i = 0; i < 50 && is_mount_point(dir); ++i) {
    if (run_program({"fusermount3", "-u", dir.string()}) != 0 && run_program({"umount", dir.string()}) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

std::vector<Json> event_lines(const std::filesystem::path& out) {
  std::vector<Json> events;
  std::istringstream lines(read_file(out));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) events.push_back(Json::parse(line, nullptr, false));
  }
  return events;
}

std::vector<Json> of_type(const std::vector<Json>& events, const std::string& type) {
  std::vector<Json> found;
  for (const Json& e : events) {
    if (e.is_object() && e["type"] == type) found.push_back(e);
  }
  return found;
}

#ifdef ZELVAN_EIO_PASSTHROUGH_BIN
// A stick with a bad area, for real: the kernel hands the reader EIO from a FUSE file system.
// The files whose bytes lay there are incomplete; every other one comes out whole, and the second
// part is read.
TEST(ExtractOnFuse, AStickThatFailsInABadAreaCostsOnlyThatArea) {
  if (const auto why = fuse_unavailable()) GTEST_SKIP() << *why;
  ScratchDir scratch;
  const auto source = scratch / "stick";
  const auto mount = scratch / "mnt";
  std::filesystem::create_directories(source);
  std::filesystem::create_directories(mount);
  std::map<std::string, std::string> bodies;
  std::map<std::string, std::pair<uint64_t, uint64_t>> extents;  // each record's bytes in the stream
  TsStreamBuilder builder(6530);
  for (int i = 0; i < 60; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    bodies[name] = test::random_bytes(40000, 500 + i);
    const uint64_t first = builder.packet_count() * kTsPacketSize;
    builder.add_data(record_bytes(name, bodies[name]));
    extents[name] = {first, builder.packet_count() * kTsPacketSize};
  }
  const std::string stream = builder.build();
  const size_t split = stream.size() / 2 / 188 * 188;
  test::write_file(source / "rec_1.ts", stream.substr(0, split));
  test::write_file(source / "rec_2.ts", stream.substr(split));
  const uint64_t bad_start = 600000, bad_end = 640000;

  const pid_t helper = ::fork();
  if (helper == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execl(ZELVAN_EIO_PASSTHROUGH_BIN, ZELVAN_EIO_PASSTHROUGH_BIN, source.c_str(), mount.c_str(), "rec_1.ts",
            std::to_string(bad_start).c_str(), std::to_string(bad_end).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(helper, 0);
  const bool mounted = wait_for_mount(mount);
  struct Cleanup {
    std::filesystem::path mount;
    pid_t helper;
    ~Cleanup() {
      unmount(mount);
      ::kill(helper, SIGTERM);
      ::waitpid(helper, nullptr, 0);
    }
  } cleanup{mount, helper};
  if (!mounted) GTEST_SKIP() << "the FUSE passthrough could not be mounted";
  {
    std::string head(16, '\0');
    const int fd = ::open((mount / "rec_1.ts").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, head.data(), head.size(), static_cast<off_t>(bad_start)), -1) << "the area fails";
    EXPECT_EQ(errno, EIO);
    ::close(fd);
  }

  const auto out = scratch / "out";
  const auto lines = scratch / "events.jsonl";
  const int code = run_program({ZELVAN_EXTRACT_BIN, "--events", "-o", out.string(),
                                (mount / "rec_1.ts").string(), (mount / "rec_2.ts").string()},
                               lines, std::chrono::seconds(60), scratch / "state");
  EXPECT_EQ(code, 0);
  const auto events = event_lines(lines);
  const auto ranges = of_type(events, "unreadableRange");
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0]["start"].get<uint64_t>(), bad_start);
  EXPECT_GE(ranges[0]["end"].get<uint64_t>(), bad_end);
  EXPECT_EQ(ranges[0]["message"], "Input/output error (os error 5)");
  ASSERT_FALSE(events.empty());
  const Json& done = events.back();
  ASSERT_EQ(done["type"], "finished");
  EXPECT_EQ(done["total_bytes_read"].get<uint64_t>(),
            stream.size() - (ranges[0]["end"].get<uint64_t>() - bad_start))
      << "both parts read to their ends";
  // Every file whose record lies wholly outside the unreadable range comes out whole; the others
  // are listed incomplete or, when the range took their header, not at all.
  const uint64_t lost_end = ranges[0]["end"].get<uint64_t>();
  std::set<std::string> listed_whole;
  for (const Json& f : done["files"]) {
    const std::string name = f["name"];
    if (!f["truncated"].get<bool>() && read_file(out / name) == bodies[name]) listed_whole.insert(name);
  }
  size_t touched = 0;
  for (const auto& [name, extent] : extents) {
    const bool outside = extent.second <= bad_start || extent.first >= lost_end;
    if (outside) {
      EXPECT_TRUE(listed_whole.contains(name)) << name << " lies outside the range but is not whole";
    } else {
      ++touched;
    }
  }
  EXPECT_LE(touched, 2u);
  EXPECT_NE(read_file(out / "zelvan-extraction-report.json").find("\"unreadable_ranges\": [\n      {"),
            std::string::npos);
}
#endif

// A small volume of a Windows file system, made in an image and mounted through FUSE; unmounted
// (and its loop device let go) when it ends.
class Volume {
 public:
  // Nothing when the tools are missing or the mount fails; `why` then says so.
  static std::unique_ptr<Volume> make(const std::string& kind, const std::filesystem::path& dir,
                                      uint64_t bytes, std::string& why) {
    auto v = std::unique_ptr<Volume>(new Volume);
    v->image_ = dir / (kind + ".img");
    v->mount_ = dir / (kind + "-mnt");
    std::filesystem::create_directories(v->mount_);
    if (::truncate(v->image_.c_str(), 0) != 0) test::write_file(v->image_, "");
    if (::truncate(v->image_.c_str(), static_cast<off_t>(bytes)) != 0) return why = "no image", nullptr;
    const std::string image = v->image_.string(), mount = v->mount_.string();
    const auto need = [&](const std::string& program) {
      if (!has_program(program)) why = program + " is not installed";
      return why.empty();
    };
    if (kind == "fat32") {
      if (!need("mkfs.vfat") || !need("fusefat")) return nullptr;
      if (run_program({"mkfs.vfat", "-F", "32", image}) != 0) return why = "mkfs.vfat failed", nullptr;
      if (run_program({"fusefat", "-o", "rw+", image, mount}) != 0)
        return why = "fusefat could not mount", nullptr;
    } else if (kind == "exfat") {
      if (!need("mkfs.exfat") || !need("mount.exfat-fuse") || !need("losetup")) return nullptr;
      if (run_program({"mkfs.exfat", image}) != 0) return why = "mkfs.exfat failed", nullptr;
      // exfat-fuse wants a block device.
      const auto device = dir / "loop.txt";
      if (run_program({"losetup", "-f", "--show", image}, device) != 0)
        return why = "no loop device", nullptr;
      v->loop_ = read_file(device);
      while (!v->loop_.empty() && v->loop_.back() == '\n') v->loop_.pop_back();
      if (run_program({"mount.exfat-fuse", v->loop_, mount}) != 0)
        return why = "exfat-fuse could not mount", nullptr;
    } else if (kind == "ntfs") {
      if (!need("mkntfs") || !need("ntfs-3g")) return nullptr;
      if (run_program({"mkntfs", "-F", "-f", "-q", image}) != 0) return why = "mkntfs failed", nullptr;
      if (run_program({"ntfs-3g", image, mount}) != 0) return why = "ntfs-3g could not mount", nullptr;
    }
    if (!wait_for_mount(v->mount_)) return why = kind + " did not show up mounted", nullptr;
    return v;
  }
  ~Volume() {
    unmount(mount_);
    if (!loop_.empty()) run_program({"losetup", "-d", loop_});
  }
  const std::filesystem::path& mount() const { return mount_; }

 private:
  Volume() = default;
  std::filesystem::path image_, mount_;
  std::string loop_;
};

// Every regular file below `dir` with its bytes, by relative path; a file of more than 1 MiB
// (the 4 GiB one, sparse where the file system can) only by its name.
std::map<std::string, std::string> files_below(const std::filesystem::path& dir) {
  std::map<std::string, std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string path = std::filesystem::relative(e.path(), dir).string();
    found[path] = e.file_size() <= (1 << 20) ? read_file(e.path()) : std::string("(large)");
  }
  return found;
}

// The names users' broadcasts carry, onto the disks users have. On each: no file lost or
// overwritten, every rename reported, no run ended by one file's name.
TEST(ExtractOnFuse, WindowsFileSystemsKeepEveryFile) {
  if (const auto why = fuse_unavailable()) GTEST_SKIP() << *why;
  std::string persian_long, emoji_long;
  for (int i = 0; i < 200; ++i) persian_long += "\u0633";   // 400 bytes, 200 UTF-16 units
  for (int i = 0; i < 70; ++i) emoji_long += "\U0001F600";  // 280 bytes, 140 UTF-16 units
  const std::vector<std::pair<std::string, std::string>> records = {
      {"Readme.txt", "readme, first"},
      {"README.TXT", "readme, its case twin"},
      {"\u00C4rger.txt", "umlaut, capital"},
      {"\u00E4rger.txt", "umlaut, small"},
      {"a:b?.txt", "refused characters"},
      {"x*y\"z<w>|.txt", "more refused characters"},
      {"report.pdf.. ", "trailing dots and a blank"},
      {"notes ", "a trailing blank"},
      {persian_long + ".txt", "a long Persian name"},
      {emoji_long + ".png", "a long emoji name"},
      {"\u06AF\u0632\u0627\u0631\u0634 \u0633\u0627\u0644\u0627\u0646\u0647.pdf", "a Persian name"},
      {"\U0001F600 photo.png", "an emoji name"},
      {"zelvan-extraction-report.json", "a broadcast file named like the report"},
      {"folder/Docs.txt", "in a folder"},
      {"FOLDER/docs.txt", "its twin in the same folder by another case"},
  };
  std::string stream_data;
  for (const auto& [name, body] : records) stream_data += record_bytes(name, body);
  // A header that claims 4 GiB (the largest size a record may declare), with a short body.
  test::RecordSpec huge{"huge.iso", std::string(1000, 'h'), std::nullopt, 4294967296ull};
  stream_data += test::record_bytes(huge) + record_bytes("after-huge.txt", "the run went on");
  TsStreamBuilder builder(6530);
  builder.add_data(stream_data);
  ScratchDir scratch;
  const auto recording = scratch / "rec.ts";
  test::write_file(recording, builder.build());

  size_t volumes = 0;
  for (const std::string kind : {"fat32", "exfat", "ntfs"}) {
    SCOPED_TRACE(kind);
    std::string why;
    const auto volume = Volume::make(kind, scratch.path(), 64ull << 20, why);
    if (!volume) {
      std::fprintf(stderr, "[ SKIPPED  ] %s: %s\n", kind.c_str(), why.c_str());
      continue;
    }
    ++volumes;
    const auto out = volume->mount() / "out";
    const auto lines = scratch / (kind + "-events.jsonl");
    const int code = run_program({ZELVAN_EXTRACT_BIN, "--events", "-o", out.string(), recording.string()},
                                 lines, std::chrono::seconds(60), scratch / ("state-" + kind));
    EXPECT_EQ(code, 0) << "no run ends because of one file's name";
    const auto events = event_lines(lines);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back()["type"], "finished") << events.back().dump();
    EXPECT_EQ(events.back()["end_state"], "clean");

    // No file lost or overwritten: every body is in exactly one file.
    const auto on_disk = files_below(out);
    std::multiset<std::string> contents;
    for (const auto& [path, bytes] : on_disk) contents.insert(bytes);
    for (const auto& [name, body] : records) EXPECT_EQ(contents.count(body), 1u) << name;
    EXPECT_EQ(contents.count("the run went on"), 1u);
    // Every rename is reported: the case twins and the report's name (and, where the file system
    // refuses every character beyond ASCII, the names it refused), and each rename's last place
    // holds a file. A name moved twice (a case twin whose new name was refused too) is followed.
    std::map<std::string, std::string> moved;
    for (const Json& c : of_type(events, "nameClash")) moved[c["name"]] = c["placed_as"];
    for (const char* twin :
         {"README.TXT", "\u00E4rger.txt", "FOLDER/docs.txt", "zelvan-extraction-report.json"}) {
      EXPECT_TRUE(moved.contains(twin)) << twin;
    }
    std::set<std::string> folded_on_disk;
    for (const auto& [path, bytes] : on_disk) folded_on_disk.insert(fold_case(path));
    for (const auto& [name, first_place] : moved) {
      std::string place = first_place;
      for (int hops = 0; hops < 4 && moved.contains(place); ++hops) place = moved.at(place);
      EXPECT_TRUE(folded_on_disk.contains(fold_case(place))) << name << " -> " << place;
    }
    // The report is the report, not the broadcast file of that name.
    ASSERT_TRUE(on_disk.contains("zelvan-extraction-report.json"));
    EXPECT_NE(on_disk.at("zelvan-extraction-report.json").find("\"session_id\""), std::string::npos);
    // The 4 GiB file: FAT32 cannot hold it at all; the others hold its bytes, or say why not.
    const auto failures = of_type(events, "fileFailed");
    if (kind == "fat32") {
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0]["name"], "huge.iso");
      EXPECT_NE(failures[0]["message"].get<std::string>().find("holds no file larger than 4294967295 bytes"),
                std::string::npos);
    }
    for (const Json& f : failures) EXPECT_EQ(f["name"], "huge.iso") << f.dump();
  }
  if (volumes == 0) GTEST_SKIP() << "no Windows file system could be mounted here";
}

// A stick that fills up: the run stops (exit 1) but still ends with finished, the files it
// listed complete are whole on the stick, and the report is written where there is room.
TEST(ExtractOnFuse, AFullStickStopsTheRunAndKeepsWhatItListed) {
  if (const auto why = fuse_unavailable()) GTEST_SKIP() << *why;
  ScratchDir scratch;
  std::string why;
  const auto volume = Volume::make("exfat", scratch.path(), 8ull << 20, why);
  if (!volume) GTEST_SKIP() << why;
  std::map<std::string, std::string> bodies;
  TsStreamBuilder builder(6530);
  for (int i = 0; i < 16; ++i) {
    const std::string name = "part" + std::to_string(i) + ".bin";
    bodies[name] = test::random_bytes(1 << 20, 900 + i);
    builder.add_data(record_bytes(name, bodies[name]));
  }
  const auto recording = scratch / "rec.ts";
  test::write_file(recording, builder.build());
  const auto out = volume->mount() / "out";
  const auto lines = scratch / "events.jsonl";
  const auto state = scratch / "state";
  EXPECT_EQ(run_program({ZELVAN_EXTRACT_BIN, "--events", "-o", out.string(), recording.string()}, lines,
                        std::chrono::seconds(60), state),
            1);
  const auto events = event_lines(lines);
  ASSERT_FALSE(events.empty());
  const Json& done = events.back();
  ASSERT_EQ(done["type"], "finished");
  EXPECT_EQ(done["end_state"], "output-failed");
  EXPECT_NE(done["stop_message"].get<std::string>().find("No space left on device (os error 28)"),
            std::string::npos);
  size_t kept = 0;
  for (const Json& f : done["files"]) {
    if (f["truncated"].get<bool>()) continue;
    ++kept;
    EXPECT_EQ(read_file(out / f["name"].get<std::string>()), bodies[f["name"].get<std::string>()])
        << f.dump();
  }
  EXPECT_GE(kept, 3u) << "an 8 MB stick holds a few files of 1 MB";
  EXPECT_LT(kept, bodies.size());
  bool report = false;
  for (const auto& e : std::filesystem::recursive_directory_iterator(state)) {
    report = report || e.path().string().ends_with(".report.json");
  }
  EXPECT_TRUE(report) << "the report of the stopped run is written (in the log folder at least)";
}

}  // namespace
}  // namespace zelvan

#endif  // ZELVAN_EXTRACT_BIN
