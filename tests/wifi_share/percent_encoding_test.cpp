/*
 * Checks decoding and encoding separately, each against fixed strings. In the decoding table a
 * malformed escape has to come through unchanged, while a valid one is decoded a single time. The
 * encoding strings show which bytes stay as they are and that escapes are written in upper-case
 * hexadecimal.
 */
#include "wifi_share/percent_encoding.h"

#include <gtest/gtest.h>

namespace zelvan {
namespace {

TEST(PercentEncoding, Decoding) {
  struct Case {
    std::string encoded;
    std::string decoded;
    const char* reason;
  } cases[] = {
      {"a%20b", "a b", "plain escape"},
      {"%c3%84%C3%84", "ÄÄ", "hexadecimal digits in either case"},
      {"a+b", "a+b", "a plus stays a plus"},
      {"100%", "100%", "a '%' at the end"},
      {"5%", "5%", "a '%' at the end after a digit"},
      {"%4", "%4", "one digit only"},
      {"%zz%4g", "%zz%4g", "not hexadecimal"},
      {"%%41", "%A", "a lone '%' before a real escape"},
      {"%252F", "%2F", "decoded once"},
      {"%2F", "/", "an encoded slash"},
      {std::string("%00", 3), std::string(1, '\0'), "a NUL byte is decoded, callers refuse it"},
      {"%FF%41",
       "\xEF\xBF\xBD"
       "A",
       "invalid UTF-8 becomes U+FFFD"},
      {"", "", "nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.encoded), c.decoded) << c.reason;
}

TEST(PercentEncoding, EncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode("Ä b/c.mp4"), "%C3%84%20b%2Fc.mp4");
  EXPECT_EQ(percent_encode("AZaz09.-_~"), "AZaz09.-_~");
  EXPECT_EQ(percent_encode("a&b<c>+%?#='\""), "a%26b%3Cc%3E%2B%25%3F%23%3D%27%22");
  // The explicit length of 3 keeps the leading NUL: built from the pointer alone, the string would
  // end there and be empty.
  EXPECT_EQ(percent_encode(std::string("\0\x7f\xff", 3)), "%00%7F%FF");
}

}  // namespace
}  // namespace zelvan
