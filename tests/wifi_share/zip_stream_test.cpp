// The zip of "download all", checked by the tools a user would open it with: `unzip -t` and
// Python's zipfile read every entry back and compare names, bytes and CRC-32s.
#include "wifi_share/zip_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "wifi_share/share_test_network.h"

namespace zelvan {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::write_file;
using testing::run_command;

ZipStream::Opener opener_in(const fs::path& root) {
  return [root](const std::string& location) {
    return UniqueFd(::open((root / location).c_str(), O_RDONLY | O_CLOEXEC));
  };
}

// Reads the whole stream in pieces of `piece` bytes into `out`, as the server would; blocks of
// zeros are skipped with a seek, so that a zip of sparse files stays sparse on disk. Answers the
// number of bytes the stream gave.
uint64_t drain_to_file(ZipStream& zip, const fs::path& out, std::size_t piece) {
  UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  std::vector<char> buffer(piece);
  uint64_t total = 0;
  for (std::size_t got; (got = zip.read(buffer.data(), buffer.size())) != 0;) {
    if (got == BodyStream::kBroken) break;
    bool zeros = true;
    for (std::size_t i = 0; i < got && zeros; ++i) zeros = buffer[i] == 0;
    if (zeros) {
      (void)::lseek(fd.get(), static_cast<off_t>(got), SEEK_CUR);
    } else {
      EXPECT_EQ(::write(fd.get(), buffer.data(), got), static_cast<ssize_t>(got));
    }
    total += got;
  }
  EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(total)), 0);
  return total;
}

// Python's view of the archive: per entry its name, size, CRC check and whether the
// language-encoding flag is set; then whether every entry reads back as `expected` says.
std::string python_check(const fs::path& zip, const fs::path& tree) {
  const std::string script =
      "import sys, zipfile, zlib, os\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    assert i.flag_bits & 0x800, i.filename\n"
      "    assert i.compress_type == zipfile.ZIP_STORED\n"
      "    if sys.argv[2] != '-':\n"
      "        with open(os.path.join(sys.argv[2], i.filename), 'rb') as f:\n"
      "            assert z.read(i) == f.read(), i.filename\n"
      "    print(i.filename, i.file_size)\n";
  write_file(zip.parent_path() / "check.py", script);
  const auto result = run_command("python3 '" + (zip.parent_path() / "check.py").string() + "' '" +
                                  zip.string() + "' '" + tree.string() + "' 2>&1");
  return result.exit_code == 0 ? result.output : "failed: " + result.output;
}

// The entry of a file of `tree` as the listing would give it.
ZipEntrySource entry_of(const fs::path& tree, const std::string& name) {
  struct stat info {};
  EXPECT_EQ(::stat((tree / name).c_str(), &info), 0) << name;
  return {name, name, static_cast<uint64_t>(info.st_size),
          static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

bool unzip_tests_clean(const fs::path& zip) {
  return run_command("unzip -tqq '" + zip.string() + "' >/dev/null 2>&1").exit_code == 0;
}

class ZipStreamTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (run_command("command -v unzip python3 >/dev/null").exit_code != 0)
      GTEST_SKIP() << "unzip or python3 missing";
  }
};

TEST_P(ZipStreamTest, PersianNamesAndEveryByteSurviveUnzipAndPython) {
  const bool force_zip64 = GetParam();
  ScratchDir dir;
  const fs::path tree = dir / "tree";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"فیلم‌ها/قسمت ۱.mp4", std::string(300000, 'v')},
      {"اسناد/راهنما.pdf", "%PDF-1.4 guide"},
      {"empty.bin", ""},
      {"x..y.txt", "dots inside a name"},
      {"deep/a/b/c.txt", std::string(70000, '\x7f')},
  };
  std::vector<ZipEntrySource> entries;
  for (const auto& [name, bytes] : files) {
    fs::create_directories((tree / name).parent_path());
    write_file(tree / name, bytes);
    entries.push_back(entry_of(tree, name));
  }
  ZipStream zip(entries, opener_in(tree), force_zip64);
  const fs::path out = dir / "all.zip";
  // An odd piece size, so that headers, data and descriptors are cut anywhere.
  EXPECT_EQ(drain_to_file(zip, out, 7777), zip.size());
  EXPECT_TRUE(unzip_tests_clean(out));
  const std::string listed = python_check(out, tree);
  EXPECT_NE(listed.find("فیلم‌ها/قسمت ۱.mp4 300000\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("empty.bin 0\n"), std::string::npos) << listed;
}

// A file that is not as listed when its turn comes, or changes while it is read, ends the stream
// short: every byte given before is the file's own, and no zeros or other made-up bytes fill in.
TEST_P(ZipStreamTest, AFileThatChangesBreaksTheStreamInsteadOfBeingMadeUp) {
  struct Case {
    const char* why;
    std::function<void(const fs::path&)> before;  // after listing, before the stream starts
    std::function<void(const fs::path&)> during;  // after the first 100 KiB of the file are read
  };
  const Case cases[] = {
      {"shrunk before its turn", [](const fs::path& f) { fs::resize_file(f, 1000); }, nullptr},
      {"grew before its turn", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "more"; }, nullptr},
      {"gone before its turn", [](const fs::path& f) { fs::remove(f); }, nullptr},
      {"truncated while read", nullptr, [](const fs::path& f) { fs::resize_file(f, 150000); }},
      {"grew while read", nullptr, [](const fs::path& f) { std::ofstream(f, std::ios::app) << "more"; }},
      {"written to in place while read", nullptr,
       [](const fs::path& f) {
         std::fstream(f, std::ios::in | std::ios::out | std::ios::binary).seekp(250000).write("X", 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    const std::string content = std::string(300000, 'v');
    write_file(dir / "first.txt", "first file");
    write_file(dir / "video.mp4", content);
    ZipStream zip({entry_of(dir.path(), "first.txt"), entry_of(dir.path(), "video.mp4")},
                  opener_in(dir.path()), GetParam());
    // The file system's clock moves in steps of a few milliseconds: a change must come later.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (c.before) c.before(dir / "video.mp4");
    std::string given;
    std::vector<char> buffer(50000);
    bool changed = false;
    std::size_t got = 0;
    while ((got = zip.read(buffer.data(), buffer.size())) != 0 && got != BodyStream::kBroken) {
      given.append(buffer.data(), got);
      if (c.during && !changed && given.find(std::string(100000, 'v')) != std::string::npos) {
        c.during(dir / "video.mp4");
        changed = true;
      }
    }
    EXPECT_EQ(got, BodyStream::kBroken) << "the stream ended as if whole";
    EXPECT_LT(given.size(), zip.size());
    EXPECT_EQ(zip.read(buffer.data(), buffer.size()), BodyStream::kBroken) << "it stays broken";
    const auto data_at = given.find("video.mp4");
    if (data_at != std::string::npos) {
      const std::string data = given.substr(data_at + 9 + (GetParam() ? 20 : 0));
      // The file's bytes, old or (written in place) new.
      const std::string now = fs::exists(dir / "video.mp4") ? test::read_file(dir / "video.mp4") : content;
      EXPECT_TRUE(content.starts_with(data) || now.starts_with(data))
          << "bytes given that are not the file's";
      EXPECT_EQ(data.find('\0'), std::string::npos) << "zeros were made up";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndZip64, ZipStreamTest, ::testing::Bool(),
                         [](const auto& test_case) { return test_case.param ? "Zip64" : "Plain"; });

TEST(ZipStream, EmptyArchiveIsValid) {
  ZipStream zip({}, [](const std::string&) { return UniqueFd(); });
  std::string bytes(64, '?');
  ASSERT_EQ(zip.size(), 22U);
  EXPECT_EQ(zip.read(bytes.data(), bytes.size()), 22U);
  EXPECT_EQ(bytes.substr(0, 4), "PK\x05\x06");
  EXPECT_EQ(zip.read(bytes.data(), bytes.size()), 0U);
}

// More than 4 GiB of sparse files: the ZIP64 records that an archive of that size needs without
// being forced. Reading 4 GiB through the CRC and two checkers takes about a minute, so this runs
// with ./dev bench (ZELVAN_LARGE_ZIP=1), not in every test run; the forced ZIP64 cases above
// cover the same records in every run.
TEST(ZipStreamLarge, SparseTreeOfMoreThan4GiB) {
  if (std::getenv("ZELVAN_LARGE_ZIP") == nullptr) GTEST_SKIP() << "set ZELVAN_LARGE_ZIP=1 (./dev bench does)";
  if (run_command("command -v unzip python3 >/dev/null").exit_code != 0)
    GTEST_SKIP() << "unzip or python3 missing";
  ScratchDir dir;
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "big");
  const uint64_t big = (uint64_t{4} << 30) + 12345;  // one file past 4 GiB
  const uint64_t half = uint64_t{1} << 30;
  std::vector<ZipEntrySource> entries;
  for (const auto& [name, size] : std::vector<std::pair<std::string, uint64_t>>{
           {"big/فیلم بزرگ.ts", big}, {"big/second.ts", half}, {"after-4-GiB.txt", 5}}) {
    if (size == 5) {
      write_file(tree / name, "tail!");
    } else {
      write_file(tree / name, "");
      fs::resize_file(tree / name, size);
    }
    entries.push_back(entry_of(tree, name));
  }
  ZipStream zip(entries, opener_in(tree));
  const fs::path out = dir / "all.zip";
  EXPECT_EQ(drain_to_file(zip, out, 256 * 1024), zip.size());
  EXPECT_TRUE(unzip_tests_clean(out));
  const std::string listed = python_check(out, "-");
  EXPECT_EQ(listed, "big/فیلم بزرگ.ts " + std::to_string(big) + "\nbig/second.ts " + std::to_string(half) +
                        "\nafter-4-GiB.txt 5\n");
}

}  // namespace
}  // namespace zelvan
