/*
 * Pins how damaged text is made valid UTF-8 and how system error numbers are turned into words.
 * One table drives both UTF-8 functions, while the error tests check the message and the symbolic
 * name separately.
 */
#include "common/utf8_text.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/os_error.h"

namespace zelvan {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalSubpartOnce) {
  struct Case {
    const char* why;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"valid text unchanged", "abc سلام", "abc سلام"},
      {"lone continuation byte",
       "a\x80"
       "b",
       "a\uFFFD"
       "b"},
      {"truncated 3-byte sequence is one subpart", "\xE2\x82", "\uFFFD"},
      {"overlong lead bytes C0/C1", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"surrogate encoding ED A0 80", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"windows-1256 bytes", "\xC7\xE1", "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.why;
    // Input counts as valid exactly when the repair leaves it unchanged, so the table needs no
    // separate validity column.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.why;
  }
}

TEST(OsErrorText, NamesTheSystemMessageAndNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(28), "No space left on device (os error 28)");
}

// The page words a failure by these names; they must not depend on the system's language.
TEST(OsErrorName, IsTheSymbolicNameOrNothing) {
  EXPECT_EQ(os_error_name(ENOENT), "ENOENT");
  EXPECT_EQ(os_error_name(ENOSPC), "ENOSPC");
  EXPECT_EQ(os_error_name(EROFS), "EROFS");
  EXPECT_EQ(os_error_name(0), "");
  EXPECT_EQ(os_error_name(100000), "");
}

}  // namespace
}  // namespace zelvan
