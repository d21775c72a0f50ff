// The walk behind the listing page: what is listed, in which order, and that it always ends.
#include "wifi_share/file_walk.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/file_bytes.h"
#include "support/scratch_dir.h"

namespace zelvan {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::write_file;

std::vector<std::string> listed_paths(const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& file : walk_share_root(root)) paths.push_back(file.path);
  return paths;
}

TEST(FileWalk, ListsEveryFileButDsStoreAndKeptStateInByteOrder) {
  ScratchDir dir;
  fs::create_directories(dir / "a" / ".DS_Store");  // a folder of that name is walked
  fs::create_directories(dir / ".hidden");
  fs::create_directories(dir / "empty-folder");
  for (const char* name : {"a0", "a/b", "B", "\xC3\xA4", ".hidden/x", "a/.DS_Store/y", ".DS_Store",
                           "a/.DS_Store.txt", "bad\xFFname",
                           // the extraction's own state between runs, never a file of the broadcast
                           "zelvan-folder.zelvan-state", "a/b.zelvan-state", "a/b.zelvan-state-refused"}) {
    write_file(dir / name, "12345");
  }
  std::vector<std::string> expected = {
      ".hidden/x",        // hidden files and folders are listed
      "B",                // upper case before lower case
      "a/.DS_Store.txt",  // only the exact name is left out
      "a/.DS_Store/y",
      "a/b",  // "/" sorts before "0"
      "a0",
      "bad\xEF\xBF\xBDname",  // a name that is not UTF-8 is shown with U+FFFD
      "\xC3\xA4",             // non-ASCII bytes sort after ASCII
  };
  EXPECT_EQ(listed_paths(dir.path()), expected);
  for (const auto& file : walk_share_root(dir.path())) EXPECT_EQ(file.size, 5U) << file.path;
}

TEST(FileWalk, FollowsLinksInsideTheRootAndNeverLoops) {
  ScratchDir dir;
  fs::create_directories(dir / "sub" / "deep");
  write_file(dir / "sub" / "deep" / "f.bin", "0123456789");
  fs::create_symlink("..", dir / "sub" / "deep" / "up");    // back to a parent
  fs::create_symlink(".", dir / "sub" / "self");            // to itself
  fs::create_symlink(dir.path(), dir / "sub" / "root");     // to the root, absolute
  fs::create_symlink("sub", dir / "alias");                 // a second way into a folder
  fs::create_symlink("sub/deep/f.bin", dir / "file-link");  // lists the size of its file
  fs::create_symlink("nowhere", dir / "dangling");

  std::vector<std::string> expected = {"alias/deep/f.bin", "file-link", "sub/deep/f.bin"};
  auto files = walk_share_root(dir.path());
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.path);
  EXPECT_EQ(paths, expected);
  ASSERT_EQ(files.size(), 3U);
  EXPECT_EQ(files[1].size, 10U) << "the size of the file the link leads to, not of the link";
}

TEST(FileWalk, RootGivenThroughALinkOrRelativelyIsWalked) {
  ScratchDir dir;
  fs::create_directories(dir / "real");
  write_file(dir / "real" / "f", "x");
  fs::create_symlink(dir / "real", dir / "link");
  fs::create_symlink("f", dir / "real" / "g");
  EXPECT_EQ(listed_paths(dir / "link"), (std::vector<std::string>{"f", "g"}));
  EXPECT_TRUE(listed_paths(dir / "missing").empty());
  EXPECT_TRUE(listed_paths(dir / "real" / "f").empty()) << "a file is no share root";
}

}  // namespace
}  // namespace zelvan
