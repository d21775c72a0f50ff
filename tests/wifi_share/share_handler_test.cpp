// The share's request handling, driven by request targets without any socket: the token check,
// the refusals, the listing page and downloads whole or as one byte range.
#include "wifi_share/share_handler.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "wifi_share/percent_encoding.h"

namespace zelvan {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::write_file;

// The targets in the tests spell this value out as t=00f3a9, so both have to change together. Its
// letters let a row test that case matters.
constexpr std::string_view kToken = "00f3a9";

// Writes an empty file and then extends it to `size`, so the content is all zero bytes. Tests that
// compare content write their own bytes with write_file instead.
void make_file(const fs::path& path, uint64_t size) {
  fs::create_directories(path.parent_path());
  write_file(path, "");
  fs::resize_file(path, size);
}

// 1000 bytes, each telling its own position, so that a wrong offset shows in the bytes.
std::string numbered_bytes() {
  std::string bytes(1000, '\0');
  // The pattern repeats every 251 bytes and not every 256, so a shift by a power of two still
  // shows: byte 256 holds 5, not 0 again. The range test compares offset and length as well as the
  // bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// Leaves the share's language and the last member of the request at their defaults. Tests that
// need either of them call handle_share_request themselves.
ShareAnswer request(const fs::path& root, std::string target, HeaderFields headers = {},
                    std::string method = "GET") {
  return handle_share_request({std::move(method), std::move(target), std::move(headers)}, root, kToken);
}

std::string header(const ShareAnswer& answer, std::string_view name) {
  auto value = find_header_field(answer.headers, name);
  // A marker instead of an empty string keeps a missing field apart from one that is present with
  // an empty value, and lets a test expect absence with a plain comparison.
  return value ? std::string(*value) : std::string("<absent>");
}

// The bytes the server would stream: the answer's stretch of its open file.
std::string streamed_bytes(const ShareAnswer& answer) {
  // Failures come back as marker text, so the caller's comparison with the expected bytes fails
  // and shows the cause.
  if (!answer.file) return "<no file>";
  std::string bytes(answer.file->length, '\0');
  // pread takes its own offset and leaves the descriptor's position alone. The range test depends
  // on this: after calling this function it still checks with lseek where the handler left the
  // position.
  ssize_t got =
      ::pread(answer.file->fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(answer.file->offset));
  // A stretch reaching past the end of the file would read short; without this check the rest of
  // the buffer would pass as NUL bytes.
  if (got != static_cast<ssize_t>(bytes.size())) return "<short read>";
  return bytes;
}

// Takes a plain-text refusal, used for 403, 404 and 412 alike. The 403 for a missing or wrong
// token is a page instead and goes through expect_code_needed.
void expect_refusal(const ShareAnswer& answer, unsigned status, std::string_view body) {
  EXPECT_EQ(answer.status, status);
  EXPECT_EQ(answer.body, body);
  EXPECT_FALSE(answer.file);
  // The whole list is compared, order included, so a refusal that also carried an ETag or a
  // Content-Disposition, and so told something of the file, would fail here.
  HeaderFields plain = {{"Content-Type", "text/plain; charset=UTF-8"},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Referrer-Policy", "no-referrer"}};
  EXPECT_EQ(answer.headers, plain);
}

// The refusal of an address without the share's code: a page in both languages.
void expect_code_needed(const ShareAnswer& answer) {
  EXPECT_EQ(answer.status, 403U);
  EXPECT_EQ(header(answer, "Content-Type"), "text/html; charset=utf-8");
  // If the field is missing, header() gives "<absent>", in which the search finds nothing, so this
  // line also fails when there is no policy.
  EXPECT_NE(header(answer, "Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  EXPECT_NE(answer.body.find("Scan the QR code again on the computer."), std::string::npos);
  EXPECT_NE(answer.body.find("کد QR را دوباره روی رایانه اسکن کنید."), std::string::npos);
  EXPECT_FALSE(answer.file);
}

bool is_listing(const ShareAnswer& answer) {
  // The page that asks for the code has the same Content-Type, so the status tells the two apart.
  // The check of the body rules out a served HTML file, whose bytes come through `file` while the
  // body stays empty.
  return answer.status == 200 && header(answer, "Content-Type") == "text/html; charset=utf-8" &&
         answer.body.starts_with("<!DOCTYPE html>");
}

class ShareHandlerTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so this tree is built afresh every time.
  // Tests may therefore rewrite data.bin or add files without disturbing one another.
  void SetUp() override {
    write_file(dir_ / "data.bin", numbered_bytes());
    make_file(dir_ / "empty.bin", 0);
    make_file(dir_ / "sub" / "c.zip", 1048576);
    make_file(dir_ / "x" / ".DS_Store", 6);
    make_file(dir_ / "Ä b.mp4", 3);
    make_file(dir_ / "100%", 1);
    make_file(dir_ / "50%zz", 1);
    // The percent signs are part of the name. Decoding "/%252E%252E%252Fsecret" once gives this
    // name; decoding it twice would give "../secret", a step out of the root.
    make_file(dir_ / "%2E%2E%2Fsecret", 1);
    make_file(dir_ / "name..txt", 1);
    // The bytes FF and FE cannot occur in UTF-8, so this file is reached only if the path is kept
    // as bytes; its download name has to replace them.
    make_file(dir_ / "bad\xFF\xFEname.mp4", 1);
    fs::create_directories(dir_ / "folder");
    // The file really exists, so the refusal of its absolute path cannot come from a missing file,
    // which would give 404.
    make_file(outside_ / "secret.txt", 7);
  }

  ScratchDir dir_;
  ScratchDir outside_;
};

TEST_F(ShareHandlerTest, TokenIsTheFirstParameterNamedTAndMustMatchExactly) {
  struct Case {
    std::string target;
    bool listed;
    const char* reason;
  } cases[] = {
      {"/?t=00f3a9", true, "the address the QR code carries"},
      {"/", false, "no query at all"},
      {"/?t=", false, "empty value"},
      {"/?t", false, "a piece without '=' has the empty value"},
      {"/?T=00f3a9", false, "the parameter name is case-sensitive"},
      {"/?tt=00f3a9", false, "only the exact name counts"},
      {"/?x=1&t=00f3a9", true, "other parameters are ignored"},
      {"/?t=00f3a9&t=zzz", true, "the first t counts"},
      {"/?t=zzz&t=00f3a9", false, "the first t counts, even when wrong"},
      {"/?t=%30%30f3a9", true, "the value is percent-decoded"},
      {"/?t=00F3A9", false, "the token is compared exactly, case included"},
      {"/?t=00f3a", false, "a prefix of the token"},
      {"/?t=00f3a90", false, "the token with more after it"},
      {"/?t=00f3a9?t=x", false, "the query starts at the first '?'"},
      {"/data.bin", false, "downloads need the token too"},
      {"/data.bin?x=00f3a9", false, "a download with the token under another name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " (" + c.reason + ")");
    // Some rows name data.bin, which exists: the refusal has to come from the token, whatever the
    // path leads to.
    ShareAnswer answer = request(dir_.path(), c.target);
    if (c.listed) {
      EXPECT_TRUE(is_listing(answer));
    } else {
      // A missing token and a wrong one get the same page. The answer tells them apart in
      // wrong_token, which OnlyAWrongTokenCountsAsAGuess checks.
      expect_code_needed(answer);
    }
  }
}

TEST_F(ShareHandlerTest, PathsThatLeaveTheRootOrNameNoFileAreRefused) {
  // percent_encode escapes the slashes too, so the target is one plain slash followed by "%2F" and
  // the rest, and the decoded path is absolute. Written with plain slashes it would lose the
  // leading ones and become relative, as the "//etc/passwd" row shows.
  std::string absolute_inside = "/" + percent_encode((dir_.path() / "data.bin").string());
  std::string absolute_outside = "/" + percent_encode((outside_.path() / "secret.txt").string());
  struct Case {
    // Written without a query, because the loop adds the token to each path.
    std::string path;
    unsigned status;
    const char* reason;
  } cases[] = {
      {"/..%2Fsecret", 403, "encoded parent step"},
      {"/%2E%2E/x", 403, "encoded dots"},
      {"/..", 403, "plain parent step"},
      {"/sub/../data.bin", 403, "a parent step that would stay inside is refused all the same"},
      {"/sub/..", 403, "a parent step at the end"},
      {"/name..txt", 200, "two full stops inside a name are part of it"},
      {"/..%5C..%5Csecret", 404, "a backslash is no separator: a name that does not exist"},
      {"/%2Fetc%2Fpasswd", 403, "absolute path replaces the root"},
      {"/%2F%2Fetc/passwd", 403, "absolute path with repeated slashes"},
      {absolute_outside, 403, "absolute path to a real file outside the root"},
      {"//etc/passwd", 404, "leading slashes are dropped, leaving a relative path"},
      {"/%252E%252E%252Fsecret", 200, "decoded once only: names the file called %2E%2E%2Fsecret"},
      {"/%25252E%25252E", 404, "triple encoding is just as literal"},
      {"/sub%5Cc.zip", 404, "a backslash is part of a name, not a separator"},
      {"/data.bin%00.txt", 404, "a NUL byte would cut the path short"},
      {"/x/.DS_Store%00", 404, "a NUL byte must not sneak past the .DS_Store rule"},
      {"/x/.DS_Store", 404, "never served, even though it exists"},
      {"/zelvan-folder.zelvan-state", 404, "nor the extraction's state between runs"},
      {"/sub/c.zip.zelvan-state", 404, "nor a file's kept state, wherever it is"},
      {"/folder/", 404, "an empty folder has nothing to list"},
      {"/missing/", 404, "a folder that is not there"},
      {"/sub/c.zip/", 404, "a file with a trailing slash is no folder"},
      {"/missing.bin", 404, "no such file"},
      {absolute_inside, 200, "an absolute path inside the root is allowed"},
      {"/sub%2Fc.zip", 200, "the link form of a file in a subfolder"},
      {"/sub/c.zip", 200, "an unencoded slash works as well"},
      {"/100%", 200, "a '%' at the end stays a literal '%'"},
      {"/50%zz", 200, "a '%' before non-hexadecimal letters stays literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " (" + c.reason + ")");
    // The right token goes with each path, so a 403 in this test is due to the path alone.
    ShareAnswer answer = request(dir_.path(), c.path + "?t=00f3a9");
    if (c.status == 200) {
      EXPECT_EQ(answer.status, 200U);
      // Asking for an open file keeps a listing, which is a 200 as well, from passing as a
      // download.
      EXPECT_TRUE(answer.file);
    } else {
      // 403 stands for a path that is absolute or steps to a parent and is not allowed, 404 for
      // one that stays inside but has nothing to serve. The body has to match the status.
      expect_refusal(answer, c.status, c.status == 403 ? "Forbidden" : "Not Found");
    }
  }
}

TEST_F(ShareHandlerTest, RangeValuesGiveOneStretchOrTheWholeFileButNever416) {
  struct Case {
    std::string field;  // the header field name, to show that case is ignored
    std::string value;
    unsigned status;
    // Both ends are inclusive. "bytes=900-" gives 900 and 999, which is 999 - 900 + 1 = 100 bytes;
    // a value that is ignored gives 0 and 999, the whole file.
    uint64_t first, last;
    const char* reason;
  } cases[] = {
      {"Range", "bytes=0-99", 206, 0, 99, "plain range"},
      {"Range", "bytes=900-", 206, 900, 999, "open end"},
      {"Range", "bytes=-100", 206, 900, 999, "suffix"},
      {"Range", "bytes=-5000", 206, 0, 999, "suffix longer than the file"},
      {"Range", "bytes=500-99999", 206, 500, 999, "end past the file is clipped"},
      {"Range", "bytes=0-0", 206, 0, 0, "a single byte"},
      {"range", "bytes=10-19", 206, 10, 19, "field name in lower case"},
      {"Range", "  bytes= 10 - 19 ", 206, 10, 19, "blanks around value and numbers"},
      {"Range", "bytes=1000-", 200, 0, 999, "start at the size"},
      {"Range", "bytes=5-1", 200, 0, 999, "reversed"},
      {"Range", "bytes=0-1,5-6", 200, 0, 999, "several ranges"},
      {"Range", "bytes=abc", 200, 0, 999, "no hyphen"},
      {"Range", "bytes=a-b", 200, 0, 999, "not numbers"},
      {"Range", "bytes=-0", 200, 0, 999, "empty suffix"},
      {"Range", "bytes=+5-9", 200, 0, 999, "a sign is not a number"},
      {"Range", "bytes=18446744073709551616-", 200, 0, 999, "start beyond 64 bits"},
      {"Range", "Bytes=0-99", 200, 0, 999, "the unit is matched exactly"},
      {"Range", "items=0-99", 200, 0, 999, "another unit"},
      {"X-Range", "bytes=0-99", 200, 0, 999, "another field"},
  };
  const std::string whole = numbered_bytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + ": " + c.value + " (" + c.reason + ")");
    ShareAnswer answer = request(dir_.path(), "/data.bin?t=00f3a9", {{c.field, c.value}});
    // Asserted and not merely expected, like the next line, because what follows reads through
    // answer.file.
    ASSERT_EQ(answer.status, c.status);
    ASSERT_TRUE(answer.file);
    EXPECT_EQ(answer.file->offset, c.first);
    EXPECT_EQ(answer.file->length, c.last - c.first + 1);
    EXPECT_EQ(streamed_bytes(answer), whole.substr(c.first, c.last - c.first + 1));
    // The descriptor is also positioned at the first byte, for a server that reads from there.
    EXPECT_EQ(::lseek(answer.file->fd.get(), 0, SEEK_CUR), static_cast<off_t>(c.first));
    // The list is compared in order, so it has to be built in the handler's order. ETag and
    // Last-Modified depend on when the file was written and are copied from the answer; a missing
    // one would enter as "<absent>" and make the lists differ.
    HeaderFields expected = {{"Content-Type", "application/octet-stream"},
                             {"Content-Disposition", "attachment; filename*=UTF-8''data.bin"},
                             {"Accept-Ranges", "bytes"},
                             {"X-Content-Type-Options", "nosniff"},
                             {"ETag", header(answer, "ETag")},
                             {"Last-Modified", header(answer, "Last-Modified")}};
    if (c.status == 206) {
      // The number after the slash is the size of the whole file, not of the stretch: "bytes=-100"
      // gives "bytes 900-999/1000". A 200 must not carry this field, so it is added for 206 alone.
      expected.emplace_back("Content-Range",
                            "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/1000");
    }
    // Appended last because Content-Range, when there is one, stands before it.
    expected.emplace_back("Referrer-Policy", "no-referrer");
    EXPECT_EQ(answer.headers, expected);
    EXPECT_TRUE(answer.body.empty());
  }
}

TEST_F(ShareHandlerTest, OnlyTheFirstRangeFieldCountsAndAnEmptyFileIsAlwaysWhole) {
  // The two names differ only in case, so both count as Range. Two fields are not treated like a
  // list of ranges in one field, which would give the whole file.
  ShareAnswer first =
      request(dir_.path(), "/data.bin?t=00f3a9", {{"range", "bytes=1-2"}, {"Range", "bytes=3-4"}});
  EXPECT_EQ(header(first, "Content-Range"), "bytes 1-2/1000");

  // Byte 0 is already past the end of an empty file, so no range can be met. The answer is still a
  // 200 with an open file, of length 0.
  ShareAnswer empty = request(dir_.path(), "/empty.bin?t=00f3a9", {{"Range", "bytes=0-0"}});
  EXPECT_EQ(empty.status, 200U);
  ASSERT_TRUE(empty.file);
  EXPECT_EQ(empty.file->length, 0U);
  EXPECT_EQ(header(empty, "Content-Range"), "<absent>");
}

TEST_F(ShareHandlerTest, DownloadNameIsTheLastComponentPercentEncoded) {
  struct Case {
    std::string path;
    // A name passes through two steps: bytes that are not UTF-8 become U+FFFD, then the bytes
    // outside the unreserved set are escaped. The single byte FF thus ends as %EF%BF%BD, and a
    // literal '%' as %25.
    std::string disposition;
    const char* reason;
  } cases[] = {
      {"/sub%2Fc.zip", "attachment; filename*=UTF-8''c.zip", "not the relative path"},
      {"/%C3%84%20b.mp4", "attachment; filename*=UTF-8''%C3%84%20b.mp4", "UTF-8 bytes encoded"},
      {"/100%", "attachment; filename*=UTF-8''100%25", "the literal '%' is encoded"},
      {"/bad%FF%FEname.mp4", "attachment; filename*=UTF-8''bad%EF%BF%BD%EF%BF%BDname.mp4",
       "bytes that are not UTF-8 become U+FFFD; the rest of the name and its extension stay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " (" + c.reason + ")");
    ShareAnswer answer = request(dir_.path(), c.path + "?t=00f3a9");
    EXPECT_EQ(header(answer, "Content-Disposition"), c.disposition);
  }
}

TEST_F(ShareHandlerTest, HeadGetsTheAnswerOfGet) {
  ShareAnswer get = request(dir_.path(), "/data.bin?t=00f3a9", {{"Range", "bytes=0-9"}});
  ShareAnswer head = request(dir_.path(), "/data.bin?t=00f3a9", {{"Range", "bytes=0-9"}}, "HEAD");
  EXPECT_TRUE(head.head_only);
  EXPECT_FALSE(get.head_only);
  EXPECT_EQ(head.status, get.status);
  EXPECT_EQ(head.headers, get.headers);
  // A HEAD answer keeps the open file and the length 10 of its range, so its fields can equal
  // those of GET. Among the members compared here, head_only is the one that differs.
  ASSERT_TRUE(head.file);
  EXPECT_EQ(head.file->length, 10U);

  ShareAnswer listing = request(dir_.path(), "/?t=00f3a9", {}, "POST");
  EXPECT_TRUE(is_listing(listing)) << "the method is not looked at";
}

// The text between `from` and the next `to` in `page`, or "" without one.
std::string between(const std::string& page, std::string_view from, std::string_view to,
                    std::size_t start = 0) {
  const auto begin = page.find(from, start);
  if (begin == std::string::npos) return "";
  // The search starts behind `from`, because `from` may itself contain `to`: hrefs() passes a text
  // ending in a quotation mark and looks for the next one. Starting at `begin` would find the mark
  // inside `from`.
  const auto end = page.find(to, begin + from.size());
  return end == std::string::npos ? "" : page.substr(begin + from.size(), end - begin - from.size());
}

// Every href of one kind of link on the page, as the browser would request it.
std::vector<std::string> hrefs(const std::string& page, std::string_view link_class) {
  std::vector<std::string> found;
  // Matches the class and href attributes exactly as the page writes them, in this order and with
  // one space. Changing the markup makes the lists come back empty.
  const std::string from = "<a class=\"" + std::string(link_class) + "\" href=\"";
  for (auto at = page.find(from); at != std::string::npos; at = page.find(from, at + 1)) {
    std::string href = between(page, from, "\"", at);
    // Undoes the HTML escaping as a browser does before it sends a request: "?t=00f3a9&amp;open=1"
    // becomes "?t=00f3a9&open=1". An ampersand in a file name arrives as %26 and is not touched.
    // Each replacement shortens the text, so the loop ends.
    for (auto amp = href.find("&amp;"); amp != std::string::npos; amp = href.find("&amp;"))
      href.replace(amp, 5, "&");
    found.push_back(href);
  }
  return found;
}

TEST(ShareListing, FilesGroupedByFolderWithTheReportApartAndIncompleteMarked) {
  ScratchDir dir;
  make_file(dir / "b.mp4", 2048);
  make_file(dir / "A.apk", 10);
  make_file(dir / "sub" / "c.zip", 1048576);
  make_file(dir / "d.bin.zelvan-part", 3);
  make_file(dir / ".DS_Store", 6);
  // The report plays two parts: it is a file to list and the source of the marks. b.mp4 is named
  // in it with truncated false, to show that being mentioned is not enough for a mark.
  write_file(dir / "zelvan-extraction-report.json",
             R"({"files":[{"name":"sub/c.zip","truncated":true},{"name":"b.mp4","truncated":false}]})");

  ShareAnswer answer = request(dir.path(), "/?t=00f3a9");
  ASSERT_TRUE(is_listing(answer));
  const std::string policy = header(answer, "Content-Security-Policy");
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("script-src 'sha256-"), std::string::npos) << "only the page's own script runs";
  const std::string& page = answer.body;
  EXPECT_NE(page.find("<html lang=\"fa\" dir=\"rtl\">"), std::string::npos);
  // Six files are on the disk. .DS_Store is left out and the report stands apart, which leaves
  // four, written with the Persian digit.
  EXPECT_NE(page.find("<p class=\"count\">۴ فایل در دسترس</p>"), std::string::npos)
      << "the report is not counted";
  EXPECT_EQ(hrefs(page, "download-pill"),
            (std::vector<std::string>{"/A.apk?t=00f3a9", "/b.mp4?t=00f3a9", "/d.bin.zelvan-part?t=00f3a9",
                                      "/sub/c.zip?t=00f3a9", "/zelvan-extraction-report.json?t=00f3a9"}))
      << "the folder's own files, then each sub-folder, then the report";
  // Of the five listed files only the video gets a link that opens it in place; the package, the
  // part file, the archive and the report can just be downloaded.
  EXPECT_EQ(hrefs(page, "open-pill"), (std::vector<std::string>{"/b.mp4?t=00f3a9&open=1"}));
  EXPECT_EQ(hrefs(page, "zip-pill"), (std::vector<std::string>{"/?t=00f3a9&zip=1"}));
  EXPECT_EQ(hrefs(page, "lang-switch"), (std::vector<std::string>{"/?t=00f3a9&lang=en"}));
  EXPECT_NE(
      between(page, "<h2 class=\"folder-name\" id=\"folder-1\"><a dir=\"auto\" href=\"/sub/?t=00f3a9\">",
              "</h2>")
          .find("<span>sub/</span>"),
      std::string::npos);
  // 2048 bytes are 2.0 units of 1024, with the digits and the decimal sign of the page's language.
  EXPECT_NE(page.find("<span class=\"file-size\" dir=\"rtl\">۲٫۰ کیلوبایت</span>"), std::string::npos);
  EXPECT_NE(between(page, "<section class=\"report\"", "</section>").find("zelvan-extraction-report.json"),
            std::string::npos);
  EXPECT_NE(between(page, "<section class=\"report\"", "</section>").find(">گزارش استخراج</h2>"),
            std::string::npos);
  // Incomplete: the part file, and the file the report calls truncated; no other.
  EXPECT_NE(
      between(page, "data-name=\"d.bin.zelvan-part\"", "</li>").find("<span class=\"incomplete-tag\">ناقص"),
      std::string::npos);
  // Nothing in this name says that the file is incomplete, so the mark can come only from the
  // report, whose entry uses the path relative to the root.
  EXPECT_NE(between(page, "data-name=\"sub/c.zip\"", "</li>").find("incomplete-tag"), std::string::npos);
  EXPECT_EQ(between(page, "data-name=\"b.mp4\"", "</li>").find("incomplete-tag"), std::string::npos);
  EXPECT_EQ(page.find("text-overflow"), std::string::npos) << "names are never cut off";

  // A folder's address lists that folder alone; written without its end "/", it leads there.
  ShareAnswer moved = request(dir.path(), "/sub?t=00f3a9&lang=en");
  EXPECT_EQ(moved.status, 301U);
  // The query has to survive the redirect: without the token the new address would be refused, and
  // without lang the choice just made would be lost.
  EXPECT_EQ(header(moved, "Location"), "/sub/?t=00f3a9&lang=en");
  // The second target is in absolute form. Its links must equal those of the first, so the host is
  // not carried into them.
  for (const char* target : {"/sub/?t=00f3a9", "http://phone:8080/sub/?t=00f3a9"}) {
    SCOPED_TRACE(target);
    ShareAnswer folder = request(dir.path(), target);
    ASSERT_TRUE(is_listing(folder));
    // Links in a folder's listing are still written from the share's root, with "/sub/" in front,
    // and not relative to the folder.
    EXPECT_EQ(hrefs(folder.body, "download-pill"), (std::vector<std::string>{"/sub/c.zip?t=00f3a9"}));
    EXPECT_EQ(hrefs(folder.body, "zip-pill"), (std::vector<std::string>{"/sub/?t=00f3a9&zip=1"}));
    EXPECT_EQ(folder.body.find("section class=\"report\""), std::string::npos);
  }
}

TEST(ShareListing, LanguageIsChosenByLinkThenCookieThenShare) {
  ScratchDir dir;
  make_file(dir / "a.txt", 1);
  struct Case {
    std::string target;
    HeaderFields headers;
    PageLanguage share_language;
    const char* lang;
    // The expected Set-Cookie value; an empty text means that the field must be absent.
    const char* cookie;
    const char* reason;
  } cases[] = {
      {"/?t=00f3a9", {}, PageLanguage::kPersian, "fa", "", "the share's language, Persian by default"},
      {"/?t=00f3a9", {}, PageLanguage::kEnglish, "en", "", "the window spoke English at the start"},
      {"/?t=00f3a9&lang=en",
       {},
       PageLanguage::kPersian,
       "en",
       "zelvan-lang=en; Path=/; Max-Age=31536000; SameSite=Lax",
       "the switch link, remembered"},
      {"/?t=00f3a9",
       {{"Cookie", "x=1; zelvan-lang=en"}},
       PageLanguage::kPersian,
       "en",
       "",
       "the remembered choice"},
      {"/?t=00f3a9&lang=fa",
       {{"Cookie", "zelvan-lang=en"}},
       PageLanguage::kEnglish,
       "fa",
       "zelvan-lang=fa; Path=/; Max-Age=31536000; SameSite=Lax",
       "a new choice beats the old"},
      {"/?t=00f3a9&lang=de",
       {{"Cookie", "zelvan-lang=xx"}},
       PageLanguage::kPersian,
       "fa",
       "",
       "unknown codes are ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " (" + c.reason + ")");
    // Calls the handler itself because request() has no parameter for the share's language.
    ShareAnswer answer =
        handle_share_request({"GET", c.target, c.headers}, dir.path(), kToken, c.share_language);
    EXPECT_NE(answer.body.find("<html lang=\"" + std::string(c.lang) + "\""), std::string::npos);
    // The cookie is set when a link names a known language. Reading a remembered choice does not
    // set it again, and an unknown code such as "de" stores nothing.
    EXPECT_EQ(find_header_field(answer.headers, "Set-Cookie").value_or(""), c.cookie);
  }
  ShareAnswer english =
      handle_share_request({"GET", "/?t=00f3a9", {}}, dir.path(), kToken, PageLanguage::kEnglish);
  EXPECT_NE(english.body.find("<p class=\"count\">1 file available</p>"), std::string::npos);
  EXPECT_NE(english.body.find(">Download</a>"), std::string::npos);
}

// Every link on the page answers 200 with the bytes of its file, whatever the name holds.
TEST(ShareListing, EveryListedLinkDownloadsItsFile) {
  ScratchDir dir;
  // Each name breaks a different shortcut. "%41%2F" decoded twice would become "A/", "q?t=zzz"
  // left unescaped would start the query early and supply a wrong first t, and "a#b.txt" would be
  // cut at the fragment sign.
  const std::vector<std::string> names = {"x..y.txt",
                                          "..leading",
                                          "trailing..",
                                          "back\\slash.txt",
                                          "100%",
                                          "%41%2F",
                                          "a#b.txt",
                                          "q?t=zzz",
                                          "a&b=c",
                                          "plus+sign",
                                          "space name.mp4",
                                          "فیلم آموزشی.mp4",
                                          "bad\xFF\xFEname",
                                          "sub/x..y/in",
                                          "sub/%2E%2E/z",
                                          "\xC3(bad utf8)/f.txt"};
  for (const auto& name : names) {
    fs::create_directories((dir / name).parent_path());
    // Each file's content holds its own name, so a link that leads to the wrong file shows in the
    // bytes.
    write_file(dir / name, "bytes of " + name);
  }
  const std::string page = request(dir.path(), "/?t=00f3a9").body;
  std::vector<std::string> links = hrefs(page, "download-pill");
  for (const auto& open : hrefs(page, "open-pill")) links.push_back(open);
  // Counts the download links alone, since `links` also holds the open links, which lead to some
  // of the same files a second time.
  EXPECT_EQ(hrefs(page, "download-pill").size(), names.size());
  std::vector<std::string> served;
  for (const auto& link : links) {
    SCOPED_TRACE(link);
    ShareAnswer answer = request(dir.path(), link);
    ASSERT_EQ(answer.status, 200U);
    served.push_back(streamed_bytes(answer));
  }
  // The page has its own order, so links and names are not paired by index; the content of each
  // name has to turn up somewhere among the answers.
  for (const auto& name : names) {
    EXPECT_NE(std::find(served.begin(), served.end(), "bytes of " + name), served.end()) << name;
  }
}

TEST_F(ShareHandlerTest, OnlyMediaPdfAndPlainTextOpenInPlaceAndSandboxed) {
  // All of these files hold the same seven letters, so the expected types can come only from the
  // names.
  for (const char* name : {"clip.mp4", "song.mp3", "photo.jpg", "guide.pdf", "notes.txt", "page.html",
                           "logo.svg", "feed.xml", "app.apk"}) {
    write_file(dir_ / name, "content");
  }
  struct Case {
    const char* target;
    const char* type;
    bool in_place;
  } cases[] = {
      {"/clip.mp4?t=00f3a9&open=1", "video/mp4", true},
      {"/song.mp3?t=00f3a9&open=1", "audio/mpeg", true},
      {"/photo.jpg?t=00f3a9&open=1", "image/jpeg", true},
      {"/guide.pdf?t=00f3a9&open=1", "application/pdf", true},
      {"/notes.txt?t=00f3a9&open=1", "text/plain; charset=utf-8", true},
      {"/page.html?t=00f3a9&open=1", "text/html", false},
      {"/logo.svg?t=00f3a9&open=1", "image/svg+xml", false},
      {"/feed.xml?t=00f3a9&open=1", "application/xml", false},
      {"/app.apk?t=00f3a9&open=1", "application/vnd.android.package-archive", false},
      {"/clip.mp4?t=00f3a9", "video/mp4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ShareAnswer answer = request(dir_.path(), c.target);
    ASSERT_EQ(answer.status, 200U);
    EXPECT_EQ(header(answer, "Content-Type"), c.type);
    EXPECT_EQ(header(answer, "X-Content-Type-Options"), "nosniff");
    // Asking for open=1 is a wish, not an order: types that can carry script or markup, such as
    // HTML, SVG and XML, are still sent as attachments.
    EXPECT_TRUE(header(answer, "Content-Disposition").starts_with(c.in_place ? "inline;" : "attachment;"));
    if (c.in_place && std::string_view(c.type) == "application/pdf") {
      // The browser's viewer does not run in a sandbox; nothing of the share's origin runs.
      EXPECT_TRUE(header(answer, "Content-Security-Policy").starts_with("default-src 'none';"));
    } else if (c.in_place) {
      // The sandbox has to come first in the policy, as the check is on how the text starts. The
      // PDF case above expects the same policy without it.
      EXPECT_TRUE(header(answer, "Content-Security-Policy").starts_with("sandbox; default-src 'none';"));
    } else {
      // An attachment is saved and not shown, so it goes out without a policy.
      EXPECT_EQ(header(answer, "Content-Security-Policy"), "<absent>");
    }
  }
  ShareAnswer seek = request(dir_.path(), "/clip.mp4?t=00f3a9&open=1", {{"Range", "bytes=2-"}});
  EXPECT_EQ(seek.status, 206U) << "a video shown in place can seek";
  // The file holds "content"; from byte 2 to the end that is "ntent".
  EXPECT_EQ(streamed_bytes(seek), "ntent");
}

TEST_F(ShareHandlerTest, OnlyAWrongTokenCountsAsAGuess) {
  EXPECT_FALSE(request(dir_.path(), "/").wrong_token);
  // Browsers ask for this icon on their own, without a token. Counting that as a guess would
  // charge a visitor for requests nobody made.
  EXPECT_FALSE(request(dir_.path(), "/favicon.ico").wrong_token);
  EXPECT_TRUE(request(dir_.path(), "/?t=123456").wrong_token);
  EXPECT_FALSE(request(dir_.path(), "/?t=00f3a9").wrong_token);
}

TEST_F(ShareHandlerTest, DownloadAllStreamsAZipOfTheShareOrOneFolder) {
  ShareAnswer all = request(dir_.path(), "/?t=00f3a9&zip=1");
  ASSERT_EQ(all.status, 200U);
  ASSERT_TRUE(all.stream);
  EXPECT_EQ(header(all, "Content-Type"), "application/zip");
  EXPECT_EQ(header(all, "Content-Disposition"), "attachment; filename*=UTF-8''zelvan-files.zip");
  ShareAnswer folder = request(dir_.path(), "/sub/?t=00f3a9&zip=1");
  ASSERT_TRUE(folder.stream);
  // A folder's archive takes the folder's name, while the archive of the whole share, which has no
  // folder name to take, has a fixed one.
  EXPECT_EQ(header(folder, "Content-Disposition"), "attachment; filename*=UTF-8''sub.zip");
  // The archive's size is known before a byte is read. The loop below reads until it gets 0, and
  // the comparison after it holds the announced size to what really came.
  std::string bytes(folder.stream->size(), '\0');
  std::size_t got = 0;
  while (std::size_t n = folder.stream->read(bytes.data() + got, bytes.size() - got)) got += n;
  EXPECT_EQ(got, bytes.size());
  // A zip stores its entry names uncompressed, so they can be searched for in the raw bytes
  // without unpacking.
  EXPECT_NE(bytes.find("sub/c.zip"), std::string::npos);
  EXPECT_EQ(bytes.find("data.bin"), std::string::npos) << "only the folder's files";
  expect_refusal(request(dir_.path(), "/missing/?t=00f3a9&zip=1"), 404, "Not Found");
}

TEST(ShareListing, NamesAreEscapedInTextAndEncodedInLinks) {
  ScratchDir dir;
  make_file(dir / "a&b<c>.txt", 1);
  make_file(dir / "q\"uote's.txt", 1);
  std::string page = request(dir.path(), "/?t=00f3a9").body;
  // The same name is needed in two forms at once: percent-encoded in the address, and escaped as
  // HTML in the attribute that suggests the file name.
  EXPECT_NE(page.find("href=\"/a%26b%3Cc%3E.txt?t=00f3a9\" download=\"a&amp;b&lt;c&gt;.txt\""),
            std::string::npos);
  EXPECT_NE(page.find("dir=\"auto\">a&amp;b&lt;c&gt;.txt</span>"), std::string::npos);
  EXPECT_NE(page.find("download=\"q&quot;uote's.txt\""), std::string::npos)
      << "the double quotation mark is escaped, the apostrophe is not";
  // An escaped name reads "a&amp;b", which does not contain this text, so a match would mean that
  // the raw name was put somewhere on the page.
  EXPECT_EQ(page.find("a&b"), std::string::npos);
}

TEST(ShareListing, MissingRootListsNothingAndServesNothing) {
  ScratchDir dir;
  const fs::path missing = dir / "not-there";
  ShareAnswer listing = request(missing, "/?t=00f3a9");
  // The closing tag belongs to the searched text: it shows that nothing, such as a list or a link
  // to download all, follows the message about the empty folder.
  EXPECT_NE(listing.body.find("<p class=\"count\">۰ فایل در دسترس</p>\n"
                              "<p class=\"empty\">پوشه خالی است</p>\n</main>"),
            std::string::npos);
  EXPECT_EQ(listing.body.find("<ul>"), std::string::npos);
  expect_refusal(request(missing, "/a.bin?t=00f3a9"), 404, "Not Found");
}

// Links inside the share root may point anywhere; only those that stay inside are listed or
// served, whichever way they are written.
TEST(ShareLinks, LinksLeadingOutOfTheRootAreNeitherListedNorServed) {
  ScratchDir dir;
  ScratchDir outside;
  write_file(dir / "data.bin", "inside");
  write_file(outside / "secret.txt", "secret");
  fs::create_directories(dir / "sub");
  fs::create_symlink("data.bin", dir / "relative-in");
  fs::create_symlink(dir / "data.bin", dir / "absolute-in");
  // A relative link is resolved from the folder it stands in, so from sub this is the root's own
  // data.bin. A parent step inside a link is allowed when the end stays inside, unlike one in the
  // request itself.
  fs::create_symlink("../data.bin", dir / "sub" / "up-in");
  fs::create_symlink(outside / "secret.txt", dir / "absolute-out");
  // From sub, two steps up reach the folder that holds the root. The link leads to the secret file
  // because both scratch folders lie side by side there.
  fs::create_symlink("../../" + outside.path().filename().string() + "/secret.txt",
                     dir / "sub" / "relative-out");
  fs::create_symlink(outside.path(), dir / "folder-out");
  // The link's own text names something inside the root. Only following it to its end shows that
  // it leads out, so looking at one step would not be enough.
  fs::create_symlink("absolute-out", dir / "chain-out");

  struct Case {
    std::string path;
    unsigned status;
    const char* reason;
  } cases[] = {
      {"relative-in", 200, "relative link to a file inside"},
      {"absolute-in", 200, "absolute link to a file inside"},
      {"sub%2Fup-in", 200, "link up to the root's own file"},
      {"absolute-out", 403, "absolute link to a file outside"},
      {"sub%2Frelative-out", 403, "relative link climbing out"},
      {"folder-out%2Fsecret.txt", 403, "a file below a linked outside folder"},
      {"chain-out", 403, "a link to a link that leads out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " (" + c.reason + ")");
    ShareAnswer answer = request(dir.path(), "/" + c.path + "?t=00f3a9");
    if (c.status == 200) {
      ASSERT_EQ(answer.status, 200U);
      // The three allowed links lead to the same file, so one text fits them all.
      EXPECT_EQ(streamed_bytes(answer), "inside");
    } else {
      expect_refusal(answer, 403, "Forbidden");
    }
  }

  std::string page = request(dir.path(), "/?t=00f3a9").body;
  // Four entries: data.bin itself and the three links that stay inside. A link counts as a file of
  // its own.
  EXPECT_NE(page.find("<p class=\"count\">۴ "), std::string::npos);
  // Besides the links' own names, this catches a listing that went down into folder-out and showed
  // the file there.
  EXPECT_EQ(page.find("secret"), std::string::npos);
  EXPECT_EQ(page.find("-out"), std::string::npos);
}

TEST(ShareLinks, PipesAndDevicesAreNotFilesAndNeverBlock) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  // Opening a pipe without a writer for reading would wait for ever.
  expect_refusal(request(dir.path(), "/pipe?t=00f3a9"), 404, "Not Found");
  // The link leads out of the root, so it is refused with 403 before its kind matters. The pipe
  // lies inside the root and gets 404 because it is no regular file.
  expect_refusal(request(dir.path(), "/zero?t=00f3a9"), 403, "Forbidden");
  EXPECT_NE(request(dir.path(), "/?t=00f3a9").body.find("<p class=\"count\">۰ "), std::string::npos);
}

}  // namespace
}  // namespace zelvan

namespace zelvan {
namespace {

// The validators and the conditional requests they answer, on a file last changed long ago (so
// that its date is a strong validator too).
TEST_F(ShareHandlerTest, ConditionalRequestsFollowTheFilesValidators) {
  // The two entries are the access time and the modification time. The nanoseconds are zero, so
  // the HTTP date, which has whole seconds, states the modification time exactly and can be
  // compared for equality.
  const timespec long_ago[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "data.bin").c_str(), long_ago, 0), 0);
  const ShareAnswer plain = request(dir_.path(), "/data.bin?t=00f3a9");
  const std::string tag = header(plain, "ETag");
  // A weak tag would begin with W/, so a quotation mark in first place shows a strong one. The
  // If-Match and If-Range rows need that, because they expect the tag with W/ in front to be
  // turned down.
  ASSERT_TRUE(tag.starts_with('"') && tag.ends_with('"')) << tag;
  const std::string date = "Tue, 14 Nov 2023 22:13:20 GMT";
  EXPECT_EQ(header(plain, "Last-Modified"), date);

  struct Case {
    HeaderFields headers;
    unsigned status;
    const char* why;
  } cases[] = {
      {{{"If-None-Match", tag}}, 304, "the client's copy is current"},
      {{{"If-None-Match", "W/" + tag}}, 304, "If-None-Match compares weakly"},
      {{{"If-None-Match", "\"other\", " + tag}}, 304, "one of a list"},
      {{{"If-None-Match", "*"}}, 304, "any current file"},
      {{{"If-None-Match", "\"other\""}}, 200, "another version"},
      {{{"If-Modified-Since", date}}, 304, "not changed since"},
      {{{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304, "the RFC 850 form"},
      {{{"If-Modified-Since", "Tue Nov 14 22:13:20 2023"}}, 304, "the asctime form"},
      {{{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 200, "changed a second later"},
      {{{"If-Modified-Since", "yesterday"}}, 200, "no date"},
      {{{"If-None-Match", "\"other\""}, {"If-Modified-Since", date}}, 200, "If-None-Match decides alone"},
      {{{"Range", "bytes=0-9"}, {"If-Range", tag}}, 206, "resuming the same file"},
      {{{"Range", "bytes=0-9"}, {"If-Range", date}}, 206, "by the date of a file unchanged for long"},
      {{{"Range", "bytes=0-9"}, {"If-Range", "\"other\""}}, 200, "the file changed: all of it"},
      {{{"Range", "bytes=0-9"}, {"If-Range", "W/" + tag}}, 200, "a weak tag never resumes"},
      {{{"Range", "bytes=0-9"}, {"If-Range", "Tue, 14 Nov 2023 22:13:21 GMT"}}, 200, "another date"},
      {{{"If-Match", tag}, {"Range", "bytes=0-9"}}, 206, "the version the client knows"},
      {{{"If-Match", "\"other\""}}, 412, "not the version it knows"},
      {{{"If-Match", "W/" + tag}}, 412, "If-Match compares strongly"},
      {{{"If-Unmodified-Since", date}}, 200, "unchanged since"},
      {{{"If-Unmodified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 412, "changed since"},
      {{{"If-Match", tag}, {"If-Unmodified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}},
       200,
       "If-Match decides alone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const ShareAnswer answer = request(dir_.path(), "/data.bin?t=00f3a9", c.headers);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 412) {
      expect_refusal(answer, 412, "Precondition Failed");
      // A 412 is a plain refusal without validators, so the checks below do not hold for it.
      continue;
    }
    // Holds for 304 as well: the client learns which version its copy still matches, though no
    // file is attached.
    EXPECT_EQ(header(answer, "ETag"), tag);
    EXPECT_EQ(header(answer, "Last-Modified"), date);
    if (c.status == 304) {
      EXPECT_FALSE(answer.file);
      EXPECT_TRUE(answer.body.empty());
    } else {
      ASSERT_TRUE(answer.file);
      // "bytes=0-9" makes 10 bytes for a 206; a 200 sends all 1000, even when the request had a
      // Range that its If-Range cancelled.
      EXPECT_EQ(answer.file->length, c.status == 206 ? 10U : 1000U);
    }
  }

  // Another content of the same size is another version.
  write_file(dir_ / "data.bin", std::string(1000, 'z'));
  // The size is 1000 as before, so a tag made from the size alone would fail here. Writing also
  // moves the modification time away from the one set above.
  EXPECT_NE(header(request(dir_.path(), "/data.bin?t=00f3a9"), "ETag"), tag);
  // The old tag no longer fits, so the range is dropped and the whole new file is sent. Sending
  // from byte 500 would let the client join half of the old content to half of the new.
  const ShareAnswer resumed =
      request(dir_.path(), "/data.bin?t=00f3a9", {{"Range", "bytes=500-"}, {"If-Range", tag}});
  EXPECT_EQ(resumed.status, 200U);
  EXPECT_EQ(streamed_bytes(resumed), std::string(1000, 'z'));
}

// Download all leaves part files out, and its validators follow its entries.
TEST_F(ShareHandlerTest, DownloadAllLeavesPartFilesOutAndHasValidators) {
  make_file(dir_ / "sub" / "d.bin.zelvan-part", 5);
  // Takes the answer by reference and uses up its stream, so it can be called once for each
  // answer.
  auto zip_bytes = [](ShareAnswer& answer) {
    std::string bytes(answer.stream->size(), '\0');
    std::size_t got = 0;
    for (std::size_t n;
         got < bytes.size() && (n = answer.stream->read(bytes.data() + got, bytes.size() - got)) != 0;) {
      // kBroken is a signal and not a count, so it has to be tested before it is added to `got`.
      // The marker returned here holds no entry name and fails the search for sub/c.zip.
      if (n == BodyStream::kBroken) return std::string("<broken>");
      got += n;
    }
    return bytes;
  };
  ShareAnswer zip = request(dir_.path(), "/sub/?t=00f3a9&zip=1");
  ASSERT_TRUE(zip.stream);
  const std::string bytes = zip_bytes(zip);
  EXPECT_NE(bytes.find("sub/c.zip"), std::string::npos);
  EXPECT_EQ(bytes.find("zelvan-part"), std::string::npos) << "a part file went into the zip";
  const std::string tag = header(zip, "ETag");
  // Each request builds its own answer, so the tag has to come out the same for an unchanged
  // folder, or a client could never learn that its copy is current.
  EXPECT_EQ(request(dir_.path(), "/sub/?t=00f3a9&zip=1", {{"If-None-Match", tag}}).status, 304U);
  make_file(dir_ / "sub" / "new.bin", 1);
  ShareAnswer changed = request(dir_.path(), "/sub/?t=00f3a9&zip=1", {{"If-None-Match", tag}});
  EXPECT_EQ(changed.status, 200U) << "a new file makes a new zip";
  EXPECT_NE(header(changed, "ETag"), tag);
  // Only part files there: nothing to download.
  make_file(dir_ / "parts" / "e.bin.zelvan-part", 5);
  // The folder exists and has a file in it, but none that goes into an archive, so the answer is a
  // 404 and not an empty zip.
  expect_refusal(request(dir_.path(), "/parts/?t=00f3a9&zip=1"), 404, "Not Found");
}

TEST_F(ShareHandlerTest, AnAddressWithoutGuessesLeftGetsThePageWhateverItsToken) {
  // The last member marks an address that has used up its guesses. The token is the right one on
  // purpose: letting it through would tell the client that this guess had been correct.
  ShareRequest spent{"GET", "/?t=00f3a9", {}, true};
  const ShareAnswer answer = handle_share_request(spent, dir_.path(), kToken);
  expect_code_needed(answer);
  EXPECT_FALSE(answer.wrong_token) << "a token not looked at guesses nothing";
}

}  // namespace
}  // namespace zelvan
