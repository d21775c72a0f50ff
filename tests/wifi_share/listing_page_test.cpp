// The pieces of the phone's pages: the bundled files and their templates, the hashes that let
// their style and script run, icons by kind of file, and escaping.
#include "wifi_share/listing_page.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "wifi_share/forbidden_page.h"
#include "wifi_share/page_hash.h"
#include "wifi_share/phone_page.h"

namespace zelvan {
namespace {

// The text of the first element `tag` of a page.
std::string element_text(const std::string& page, const std::string& tag) {
  const auto open = page.find("<" + tag + ">");
  const auto close = page.find("</" + tag + ">", open);
  if (open == std::string::npos || close == std::string::npos) return "<absent>";
  return page.substr(open + tag.size() + 2, close - open - tag.size() - 2);
}

TEST(PhonePage, StyleAndScriptAreTheBundledFilesAndTheirHashesAreInThePolicies) {
  ListingView view;
  view.files = {{"a.mp4", "a.mp4", 10}};
  view.share_token = "00f3a9";
  const std::string page = listing_page(view);
  const std::string style = element_text(page, "style");
  const std::string script = element_text(page, "script");
  EXPECT_EQ(style, phone_page_file("style.css"));
  EXPECT_EQ(script, phone_page_file("listing.js"));
  // The policy's hashes were made at build time; they must be those of what the page inlines.
  const std::string_view policy = listing_page_security_policy();
  EXPECT_NE(policy.find("style-src '" + sha256_source(style) + "'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("script-src '" + sha256_source(script) + "'"), std::string::npos) << policy;
  EXPECT_TRUE(policy.starts_with("default-src 'none';"));

  const std::string refusal = forbidden_page();
  EXPECT_EQ(element_text(refusal, "style"), phone_page_file("style.css"));
  EXPECT_EQ(refusal.find("<script"), std::string::npos);
  EXPECT_NE(forbidden_page_security_policy().find("style-src '" + sha256_source(element_text(refusal, "style")) + "'"),
            std::string::npos);
}

TEST(PhonePage, TemplatePartsAndSlots) {
  const std::string file =
      "<!-- the file's own comment -->\n"
      "<!-- part a -->\n<p>{{x}} and {{y}}</p>\n"
      "<!-- part empty -->\n"
      "<!-- part b -->\nlast {{x}}";
  EXPECT_EQ(template_part(file, "a"), "<p>{{x}} and {{y}}</p>\n");
  EXPECT_EQ(template_part(file, "empty"), "");
  EXPECT_EQ(template_part(file, "b"), "last {{x}}");
  EXPECT_THROW(template_part(file, "c"), std::logic_error);
  EXPECT_THROW(template_part(file, "part"), std::logic_error) << "only whole markers count";

  EXPECT_EQ(fill_template("<p>{{x}} and {{y}}</p>", {{"x", "{{y}}"}, {"y", "&amp;"}, {"unused", "-"}}),
            "<p>{{y}} and &amp;</p>")
      << "a value is written as it is, never searched for slots";
  EXPECT_THROW(fill_template("{{missing}}", {{"x", "1"}}), std::logic_error);
  EXPECT_EQ(fill_template("no slots {{", {}), "no slots {{");
  EXPECT_THROW(phone_page_file("nothing.html"), std::logic_error);
}

TEST(PhonePage, KindsOfFilesPickTheirIcons) {
  struct Case {
    const char* path;
    const char* kind;
    const char* reason;
  } cases[] = {
      {"a.mp4", "video", "video"},
      {"dir/A.MKV", "video", "upper-case extension"},
      {"x.Mov", "video", "mixed case"},
      {"rec.ts", "video", "a transport stream"},
      {"song.mp3", "audio", "audio"},
      {"poster.JPG", "image", "image"},
      {"notes.txt", "text", "text"},
      {"guide.pdf", "pdf", "pdf"},
      {"app.apk", "archive", "an Android package is an archive"},
      {"a.7Z", "archive", "archive, upper case"},
      {"a.mp4.zelvan-part", "other", "a file still being written"},
      {"mp4", "other", "no dot"},
      {"zip.dir/readme", "other", "only the last level counts"},
      {".mp4", "video", "a hidden file named by its extension alone"},
      {"", "other", "empty path"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_kind(c.path), c.kind) << c.reason;

  // Each kind has its drawn symbol, and a folder has one too; no emoji anywhere.
  const std::string_view icons = phone_page_file("icons.svg");
  for (const char* kind : {"folder", "video", "audio", "image", "text", "pdf", "archive", "other", "dish"}) {
    EXPECT_NE(icons.find("<symbol id=\"icon-" + std::string(kind) + "\""), std::string::npos) << kind;
  }
}

TEST(PhonePage, HtmlEscaping) {
  EXPECT_EQ(html_escape("a&b<c>.txt"), "a&amp;b&lt;c&gt;.txt");
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;") << "an ampersand is escaped first, once";
  EXPECT_EQ(html_escape("say \"hi\" it's"), "say &quot;hi&quot; it's");
  EXPECT_EQ(html_escape("فیلم.mp4"), "فیلم.mp4");
}

}  // namespace
}  // namespace zelvan
