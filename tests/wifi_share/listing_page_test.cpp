// The pieces of the phone's pages: the bundled files and their templates, the hashes that let
// their style and script run, icons by kind of file, and escaping.
#include "wifi_share/listing_page.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "wifi_share/forbidden_page.h"
#include "wifi_share/page_hash.h"
#include "wifi_share/phone_page.h"
#include "wifi_share/share_handler.h"
#include "support/scratch_dir.h"

namespace zelvan {
namespace {

// The text of the first element `tag` of a page.
std::string element_text(const std::string& page, const std::string& tag) {
  // Only a tag without attributes matches. The 2 stands for the angle brackets: for "style" the
  // text starts 7 characters after the opening one. A missing element gives a marker text, so the
  // comparison fails readably instead of substr throwing.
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
  // The match has to be exact to the byte: a browser hashes the element's whole text, so one added
  // line break would stop the style or script from running.
  EXPECT_EQ(style, phone_page_file("style.css"));
  EXPECT_EQ(script, phone_page_file("listing.js"));
  // The policy's hashes were made at build time; they must be those of what the page inlines.
  const std::string_view policy = listing_page_security_policy();
  EXPECT_NE(policy.find("style-src '" + sha256_source(style) + "'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("script-src '" + sha256_source(script) + "'"), std::string::npos) << policy;
  // With this default, whatever the policy does not name is refused, so each kind of resource the
  // page uses needs its own directive.
  EXPECT_TRUE(policy.starts_with("default-src 'none';"));
  // Without its script the page still lists and downloads: only the finder waits for it.
  EXPECT_NE(page.find("<div class=\"finder\" role=\"search\" hidden>"), std::string::npos);
  EXPECT_NE(page.find("<a class=\"download-pill\" href=\"/a.mp4?t=00f3a9\" download=\"a.mp4\">"),
            std::string::npos);
  EXPECT_EQ(page.find("{{"), std::string::npos) << "every slot filled";

  // The refusal page shares the style sheet but has no script, and its own policy must carry the
  // hash of the style it inlines.
  const std::string refusal = forbidden_page();
  EXPECT_EQ(element_text(refusal, "style"), phone_page_file("style.css"));
  EXPECT_EQ(refusal.find("<script"), std::string::npos);
  EXPECT_NE(forbidden_page_security_policy().find("style-src '" +
                                                  sha256_source(element_text(refusal, "style")) + "'"),
            std::string::npos);
}

// The font is the one answer without the share's code, and only at its two exact targets.
TEST(PhonePage, FontIsServedAtItsTwoTargetsOnly) {
  if (!page_font_answer(kPageFontTargets[0])) GTEST_SKIP() << "built without ui/fonts/ (run npm ci)";
  test::ScratchDir dir;
  for (std::string_view target : kPageFontTargets) {
    SCOPED_TRACE(target);
    // The request carries no t= parameter, yet it must succeed and must not be reported as a wrong
    // token.
    const ShareAnswer answer = handle_share_request({"GET", std::string(target), {}}, dir.path(), "00f3a9");
    EXPECT_EQ(answer.status, 200U);
    EXPECT_EQ(find_header_field(answer.headers, "Content-Type").value_or(""), "font/woff2");
    EXPECT_TRUE(answer.body.starts_with("wOF2")) << "a WOFF2 file";
    EXPECT_FALSE(answer.wrong_token);
  }
  // The two targets have to give different fonts; the loop above would also pass if both returned
  // the same file.
  EXPECT_NE(handle_share_request({"GET", "/?font=vazirmatn-400", {}}, dir.path(), "00f3a9").body,
            handle_share_request({"GET", "/?font=vazirmatn-700", {}}, dir.path(), "00f3a9").body);
  // Near misses: an extra parameter, a path other than the root, a weight that is not offered,
  // another letter case, and an encoded question mark, which makes the rest part of the path.
  for (const char* target : {"/?font=vazirmatn-400&t=zzz", "/a/?font=vazirmatn-400", "/?font=vazirmatn-800",
                             "/?font=Vazirmatn-400", "/%3Ffont=vazirmatn-400"}) {
    SCOPED_TRACE(target);
    const ShareAnswer answer = handle_share_request({"GET", target, {}}, dir.path(), "00f3a9");
    EXPECT_NE(find_header_field(answer.headers, "Content-Type").value_or(""), "font/woff2");
    EXPECT_NE(answer.status, 200U);
  }
}

TEST(PhonePage, TemplatePartsAndSlots) {
  // A part runs from the line after its marker to the next marker or the end of the text. The
  // comment ahead of the first marker belongs to no part, and a marker followed directly by
  // another gives an empty part.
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

  // The value of x looks like a slot itself. Replacing slot by slot would turn it into the value
  // of y; a single pass leaves it alone. A value without a slot is ignored, while a slot without a
  // value throws.
  EXPECT_EQ(fill_template("<p>{{x}} and {{y}}</p>", {{"x", "{{y}}"}, {"y", "&amp;"}, {"unused", "-"}}),
            "<p>{{y}} and &amp;</p>")
      << "a value is written as it is, never searched for slots";
  EXPECT_THROW(fill_template("{{missing}}", {{"x", "1"}}), std::logic_error);
  // An opening without its closing braces is plain text, not a slot with a missing value.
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
  // Only what follows the last dot of the last path level decides, in any letter case. So
  // "a.mp4.zelvan-part" is not a video, and the dot in "zip.dir/readme" does not count, but the
  // leading dot of ".mp4" does.
  for (const auto& c : cases) EXPECT_EQ(file_kind(c.path), c.kind) << c.reason;

  // Each kind has its drawn symbol, and a folder has one too; no emoji anywhere.
  const std::string_view icons = phone_page_file("icons.svg");
  for (const char* kind : {"folder", "video", "audio", "image", "text", "pdf", "archive", "other", "dish"}) {
    // The closing quote is part of the search, so a longer id that merely begins with the kind's
    // name does not pass.
    EXPECT_NE(icons.find("<symbol id=\"icon-" + std::string(kind) + "\""), std::string::npos) << kind;
  }
}

TEST(PhonePage, HtmlEscaping) {
  // Escaping the ampersand after the angle brackets would escape it twice and give "&amp;lt;"
  // where "&lt;" is expected.
  EXPECT_EQ(html_escape("a&b<c>.txt"), "a&amp;b&lt;c&gt;.txt");
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;") << "an ampersand is escaped first, once";
  // The apostrophe stays as it is, so escaped text fits attributes in double quotes, such as href
  // and download on the listing page, but not ones in single quotes.
  EXPECT_EQ(html_escape("say \"hi\" it's"), "say &quot;hi&quot; it's");
  // Bytes outside ASCII pass through unchanged, so Persian names stay readable in the page source.
  EXPECT_EQ(html_escape("فیلم.mp4"), "فیلم.mp4");
}

}  // namespace
}  // namespace zelvan
