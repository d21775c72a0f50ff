// The zip of "download all", checked by the tools a user would open it with: `unzip -t` and
// Python's zipfile read every entry back and compare names, bytes and CRC-32s.
#include "wifi_share/zip_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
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
  while (std::size_t got = zip.read(buffer.data(), buffer.size())) {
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
  const auto result = run_command("python3 '" + (zip.parent_path() / "check.py").string() + "' '" + zip.string() +
                                  "' '" + tree.string() + "' 2>&1");
  return result.exit_code == 0 ? result.output : "failed: " + result.output;
}

bool unzip_tests_clean(const fs::path& zip) {
  return run_command("unzip -tqq '" + zip.string() + "' >/dev/null 2>&1").exit_code == 0;
}

class ZipStreamTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (run_command("command -v unzip python3 >/dev/null").exit_code != 0) GTEST_SKIP() << "unzip or python3 missing";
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
    entries.push_back({name, name, bytes.size()});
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

TEST_P(ZipStreamTest, FilesThatChangedOrVanishedKeepTheArchiveValid) {
  ScratchDir dir;
  write_file(dir / "shrunk.bin", "12345");
  write_file(dir / "grown.bin", "1234567890");
  std::vector<ZipEntrySource> entries = {
      {"shrunk.bin", "shrunk.bin", 8},  // listed before it lost bytes: completed with zeros
      {"grown.bin", "grown.bin", 4},    // listed before it grew: cut at the listed size
      {"gone.bin", "gone.bin", 3},      // removed since: zeros
  };
  ZipStream zip(entries, opener_in(dir.path()), GetParam());
  const fs::path out = dir / "all.zip";
  EXPECT_EQ(drain_to_file(zip, out, 4096), zip.size());
  EXPECT_TRUE(unzip_tests_clean(out));
  EXPECT_EQ(python_check(out, "-"), "shrunk.bin 8\ngrown.bin 4\ngone.bin 3\n");
  const auto bytes = run_command("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                                 "sys.stdout.buffer.write(z.read('shrunk.bin') + z.read('grown.bin'))\" '" +
                                 out.string() + "'");
  EXPECT_EQ(bytes.output, std::string("12345\0\0\0", 8) + "1234");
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
  if (run_command("command -v unzip python3 >/dev/null").exit_code != 0) GTEST_SKIP() << "unzip or python3 missing";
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
    entries.push_back({name, name, size});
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
