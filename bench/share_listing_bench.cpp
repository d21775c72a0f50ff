// Listing-page answer for a share of 10,000 files (10 folders of 1,000), beside a baseline over
// the same folders:
//  - BareWalk: readdir and one fstatat per file, nothing else; the system calls any listing of
//    names and sizes must make;
//  - ShareListing: the whole answer to "/?t=TOKEN": walk, sort, page text.
// After the runs the listing's time is printed as a ratio of the baseline's, and the listing's
// own time per answer (the target is well under 100 ms on the test machine).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "wifi_share/share_handler.h"

namespace {

namespace fs = std::filesystem;

struct Share {
  fs::path root;
  Share() {
    std::string pattern = (fs::temp_directory_path() / "zelvan-listing-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    for (int folder = 0; folder < 10; ++folder) {
      fs::path dir = root / ("Season " + std::to_string(folder));
      fs::create_directories(dir);
      for (int file = 0; file < 1000; ++file) {
        std::ofstream(dir / ("Episode " + std::to_string(file) + " (1080p).mp4")) << "x";
      }
    }
  }
  ~Share() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Share& share() {
  static Share instance;
  return instance;
}

// Milliseconds per answer of each benchmark, by function name, filled in by the reporter.
std::map<std::string, double> g_milliseconds;

void bare_walk(int dir_fd, std::vector<std::pair<std::string, uint64_t>>& out) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) return;
  int fd = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (entry->d_type == DT_DIR) {
      bare_walk(::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC), out);
    } else {
      struct stat info {};
      ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW);
      out.emplace_back(entry->d_name, static_cast<uint64_t>(info.st_size));
    }
  }
  ::closedir(dir);
}

void BareWalk(benchmark::State& state) {
  const fs::path& root = share().root;
  for (auto _ : state) {
    std::vector<std::pair<std::string, uint64_t>> files;
    bare_walk(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), files);
    benchmark::DoNotOptimize(files.data());
    if (files.size() != 10000) state.SkipWithError("fixture incomplete");
  }
}

void ShareListing(benchmark::State& state) {
  const fs::path& root = share().root;
  for (auto _ : state) {
    zelvan::ShareAnswer answer = zelvan::handle_share_request({"GET", "/?t=00f3a9", {}}, root, "00f3a9");
    benchmark::DoNotOptimize(answer.body.data());
    if (answer.status != 200) state.SkipWithError("listing refused");
  }
}

BENCHMARK(BareWalk)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(ShareListing)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps the real time per answer of each benchmark, to print the ratio at the end: with
// --benchmark_repetitions the median of the repetitions, else the one run's. (The other
// aggregates, the standard deviation and the coefficient of variation, are no times.)
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        g_milliseconds[name] = run.GetAdjustedRealTime();
        has_median_[name] = true;
      } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !has_median_[name]) {
        g_milliseconds[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  std::map<std::string, bool> has_median_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  share();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  double bare = g_milliseconds["BareWalk"];
  double listing = g_milliseconds["ShareListing"];
  if (bare > 0 && listing > 0) {
    std::printf("listing of 10,000 files: %.1f ms per answer, %.2f x the bare walk (%.1f ms)\n", listing,
                listing / bare, bare);
  }
  return 0;
}
