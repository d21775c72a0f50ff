// The request target read once into path, token and options.
#include "wifi_share/request_target.h"

#include <gtest/gtest.h>

namespace zelvan {
namespace {

TEST(RequestTarget, PathTokenAndOptionsFromOneReading) {
  struct Case {
    const char* target;
    // raw_path keeps its escapes and leading slashes, while path is decoded and has lost the
    // leading slashes: "//x" stays "//x" here but gives the path "x". A target without a first
    // slash gains one, as "x?t=1?t=2" does.
    const char* raw_path;
    const char* path;
    // True when the decoded path is empty or ends in a slash, so "/v%2F" names a folder as "/v/"
    // does.
    bool folder;
    // No value means the query has no t at all, whereas a bare t gives an empty string. Merging
    // the two would make a missing token look like a wrong one.
    std::optional<std::string> token;
    bool open, zip;
    std::optional<std::string> language;
    const char* why;
  } cases[] = {
      {"/?t=00f3a9", "/", "", true, "00f3a9", false, false, {}, "the shown address"},
      {"/a%20b.mp4?t=%30x&open=1", "/a%20b.mp4", "a b.mp4", false, "0x", true, false, {}, "both decoded"},
      {"/v/?zip&t=x&lang=en", "/v/", "v/", true, "x", false, true, "en", "an option without a value"},
      {"/v%2F?t=x", "/v%2F", "v/", true, "x", false, false, {}, "an encoded end slash asks for a folder"},
      {"//x?t=a&t=b&lang=fa&lang=en", "//x", "x", false, "a", false, false, "fa", "the first of each counts"},
      {"/x?T=a&tt=b&t", "/x", "x", false, "", false, false, {}, "names exactly; a bare t is empty"},
      {"/bad%FF?t=%FF",
       "/bad%FF",
       "bad\xFF",
       false,
       "\xEF\xBF\xBD",
       false,
       false,
       {},
       "path as bytes, token as text"},
      {"http://phone:8080/x.bin?t=1", "/x.bin", "x.bin", false, "1", false, false, {}, "absolute form"},
      {"HTTP://phone?t=1", "/", "", true, "1", false, false, {}, "absolute form without a path"},
      {"https://phone", "/", "", true, std::nullopt, false, false, {}, "nor a query"},
      {"x?t=1?t=2", "/x", "x", false, "1?t=2", false, false, {}, "the query starts at the first ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " (" + c.why + ")");
    const RequestTarget parsed = parse_request_target(c.target);
    EXPECT_EQ(parsed.raw_path, c.raw_path);
    EXPECT_EQ(parsed.path, c.path);
    EXPECT_EQ(parsed.names_folder, c.folder);
    EXPECT_EQ(parsed.token, c.token);
    EXPECT_EQ(parsed.open, c.open);
    EXPECT_EQ(parsed.zip, c.zip);
    EXPECT_EQ(parsed.language, c.language);
  }
}

}  // namespace
}  // namespace zelvan
