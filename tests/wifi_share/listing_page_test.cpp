// The pieces of the listing page: size texts, icons and escaping.
#include "wifi_share/listing_page.h"

#include <gtest/gtest.h>

namespace zelvan {
namespace {

// The unit follows from the byte count before rounding: 1048575 / 1024 is 1023.999, which prints
// as 1024.0 KB and does not move up to MB. Ties such as 1.25 and 1.75 are exact in binary, so they
// show the rounding rule itself. The largest size is about 2^64 / 2^30 = 2^34 GB.
TEST(ListingPage, SizeTexts) {
  struct Case {
    uint64_t size;
    const char* text;
    const char* reason;
  } cases[] = {
      {0, "0 B", "empty file"},
      {1023, "1023 B", "largest byte count"},
      {1024, "1.0 KB", "first kilobyte"},
      {1536, "1.5 KB", "exact half"},
      {1280, "1.2 KB", "1.25 is a tie: rounds to the even digit"},
      {1792, "1.8 KB", "1.75 is a tie: rounds to the even digit"},
      {2048, "2.0 KB", "whole kilobytes keep one decimal"},
      {1048575, "1024.0 KB", "just below a megabyte stays in KB"},
      {1048576, "1.0 MB", "first megabyte"},
      {5000000, "4.8 MB", "4.768..."},
      {1073741823, "1024.0 MB", "just below a gigabyte"},
      {1073741824, "1.00 GB", "gigabytes carry two decimals"},
      {5368709120, "5.00 GB", "a long film"},
      {1610612736, "1.50 GB", "one and a half"},
      {UINT64_MAX, "17179869184.00 GB", "the largest size"},
  };
  for (const auto& c : cases) EXPECT_EQ(size_text(c.size), c.text) << c.reason;
}

// The extension has to end the path and follow a dot, in any letter case. Whatever matches no
// known extension gets the folder icon, including the empty path.
TEST(ListingPage, IconsByExtension) {
  struct Case {
    const char* path;
    const char* icon;
    const char* reason;
  } cases[] = {
      {"a.mp4", "🎬", "video"},
      {"dir/A.MKV", "🎬", "upper-case extension"},
      {"x.Mov", "🎬", "mixed case"},
      {"app.apk", "📱", "android package"},
      {"a.zip", "📦", "archive"},
      {"a.rar", "📦", "archive"},
      {"a.7Z", "📦", "archive, upper case"},
      {"a.mp4.zelvan-part", "📁", "a file still being written"},
      {"mp4", "📁", "no dot"},
      {"zip.dir/readme", "📁", "only the end counts"},
      {"", "📁", "empty path"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_icon(c.path), c.icon) << c.reason;
}

// Were "<" replaced before "&", its "&lt;" would turn into "&amp;lt;". The apostrophe stays as it
// is, so escaped text fits an attribute in double quotes but not one in single quotes. UTF-8 text
// passes through unchanged.
TEST(ListingPage, HtmlEscaping) {
  EXPECT_EQ(html_escape("a&b<c>.txt"), "a&amp;b&lt;c&gt;.txt");
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;") << "an ampersand is escaped first, once";
  EXPECT_EQ(html_escape("say \"hi\" it's"), "say &quot;hi&quot; it's");
  EXPECT_EQ(html_escape("فیلم.mp4"), "فیلم.mp4");
}

}  // namespace
}  // namespace zelvan
