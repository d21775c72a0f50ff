/*
 * Checks that load_or_make_state_key creates a key file once, returns the same key on the next
 * call, and refuses a file it did not find in the expected form.
 */
#include "logging/state_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/file_bytes.h"
#include "support/scratch_dir.h"

namespace zelvan {
namespace {

TEST(StateKey, MadeOnceReadableByTheUserAloneAndKept) {
  test::ScratchDir dir;
  const auto path = dir / "ZelvanExtractor" / "state-key";
  auto made = load_or_make_state_key(path);
  ASSERT_TRUE(made) << made.error();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);
  auto again = load_or_make_state_key(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *made);
  EXPECT_NE(*made, StateKey{});
}

TEST(StateKey, AKeyOthersCouldReadOrOfTheWrongSizeIsNotUsed) {
  test::ScratchDir dir;
  const auto path = dir / "state-key";
  // Each file breaks one rule only: this one has the accepted length but mode 0644, the next has
  // mode 0600 but 31 bytes.
  test::write_file(path, std::string(32, 'k'));
  ::chmod(path.c_str(), 0644);
  EXPECT_FALSE(load_or_make_state_key(path));
  test::write_file(path, std::string(31, 'k'));
  ::chmod(path.c_str(), 0600);
  EXPECT_FALSE(load_or_make_state_key(path));
  // create_symlink fails if the path still exists.
  std::filesystem::remove(path);
  std::filesystem::create_symlink(dir / "elsewhere", path);
  EXPECT_FALSE(load_or_make_state_key(path));
}

}  // namespace
}  // namespace zelvan
