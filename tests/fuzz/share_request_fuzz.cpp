// Fuzz target: the share's request handling, over a small folder with links that lead out.
//
// Whatever the target and the Range field, the answer is one of the known statuses and carries
// nosniff and no-referrer; a redirect leads only to a folder's address on this server; a target
// without a query (so without the token) gets 403 and nothing else; a download is an open regular
// file that lies inside the share root, with a stretch inside the file and the Content-Range
// field saying exactly that stretch; and the listing names nothing that leads out of the root.
//
// Input: the request target, then optionally a line feed and the Range field's value. In the
// target, "{root}" stands for the share root's path percent-encoded ("/" as "%2F") and "{ROOT}"
// for it as it is, so that absolute paths into the root can be tried; the token is "00f3a9".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "wifi_share/content_type.h"
#include "wifi_share/path_containment.h"
#include "wifi_share/percent_encoding.h"
#include "wifi_share/phone_page.h"
#include "wifi_share/share_handler.h"
#include "fuzz_check.h"
#include "fuzz_scratch.h"

namespace zelvan {
namespace {

using fuzz::escaped;

constexpr std::string_view kToken = "00f3a9";

void write_file(const std::filesystem::path& path, size_t size, char fill) {
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

// base/root is shared; base/outside and base/root-old lie beside it and must stay out of reach.
struct ShareFixture {
  std::filesystem::path root;
  std::string real_root;
  std::string encoded_root;

  ShareFixture() {
    const std::filesystem::path base = fuzz::scratch_root() / "share";
    fuzz::empty_folder(base);
    root = base / "root";
    std::filesystem::create_directories(root / "sub" / "deeper");
    std::filesystem::create_directories(base / "outside");
    std::filesystem::create_directories(base / "root-old");
    std::ofstream(base / "outside" / "secret.txt") << "SECRET";
    std::ofstream(base / "root-old" / "old.txt") << "OLD";
    write_file(root / "a.txt", 1000, 'a');
    write_file(root / "empty.bin", 0, 'e');
    write_file(root / "sub" / "b.mp4", 300, 'b');
    write_file(root / "sub" / "deeper" / "c.zip", 10, 'c');
    write_file(root / "\xC3\xBC name.txt", 5, 'u');
    write_file(root / "a&b<c>.txt", 7, 'x');
    write_file(root / "name..txt", 3, 'n');
    write_file(root / ".DS_Store", 4, 'd');
    std::filesystem::create_symlink("a.txt", root / "link_in");
    std::filesystem::create_symlink("../a.txt", root / "sub" / "link_up_in");
    std::filesystem::create_symlink(root / "a.txt", root / "abs_link_in");
    std::filesystem::create_symlink(".", root / "loop");
    std::filesystem::create_symlink("nowhere", root / "dangling");
    std::filesystem::create_symlink("../outside/secret.txt", root / "link_out");
    std::filesystem::create_symlink(base / "outside" / "secret.txt", root / "abs_link_out");
    std::filesystem::create_symlink("../outside", root / "outside_dir");
    std::filesystem::create_symlink("../root-old", root / "to_sibling");
    std::filesystem::create_symlink("../../outside", root / "sub" / "up_out");
    ::mkfifo((root / "fifo").c_str(), 0600);
    real_root = std::filesystem::canonical(root).string();
    encoded_root = percent_encode(root.string());
  }
};

const ShareFixture& fixture() {
  static const ShareFixture made;
  return made;
}

void replace_all(std::string& text, std::string_view mark, const std::string& by) {
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size())) {
    text.replace(at, mark.size(), by);
  }
}

std::string with_root(std::string target, const ShareFixture& share) {
  replace_all(target, "{root}", share.encoded_root);
  replace_all(target, "{ROOT}", share.root.string());
  return target;
}

std::string header(const ShareAnswer& answer, std::string_view name) {
  auto value = find_header_field(answer.headers, name);
  return value ? std::string(*value) : std::string();
}

void check_download(const ShareAnswer& answer, const ShareFixture& share, const std::string& seen) {
  const FileStretch& file = *answer.file;
  FUZZ_REQUIRE(answer.status == 200 || answer.status == 206, seen);
  FUZZ_REQUIRE(answer.body.empty(), seen);
  char opened[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(file.fd.get());
  const ssize_t n = ::readlink(link.c_str(), opened, sizeof opened);
  FUZZ_REQUIRE(n > 0, seen);
  const std::string_view opened_path(opened, static_cast<size_t>(n));
  FUZZ_REQUIRE(path_is_within(opened_path, share.real_root),
               "served " + std::string(opened_path) + " from outside the root\n" + seen);
  struct stat info {};
  FUZZ_REQUIRE(::fstat(file.fd.get(), &info) == 0 && S_ISREG(info.st_mode), seen);
  const auto size = static_cast<uint64_t>(info.st_size);
  FUZZ_REQUIRE(file.offset <= size && file.length <= size - file.offset, seen);
  if (answer.status == 200) {
    FUZZ_REQUIRE(file.offset == 0 && file.length == size, seen);
    FUZZ_REQUIRE(header(answer, "Content-Range").empty(), seen);
  } else {
    FUZZ_REQUIRE(file.length > 0, seen);
    const std::string expected = "bytes " + std::to_string(file.offset) + "-" +
                                 std::to_string(file.offset + file.length - 1) + "/" + std::to_string(size);
    FUZZ_REQUIRE(header(answer, "Content-Range") == expected, seen);
  }
  FUZZ_REQUIRE(!header(answer, "Content-Type").empty(), seen);
  FUZZ_REQUIRE(header(answer, "X-Content-Type-Options") == "nosniff", seen);
  FUZZ_REQUIRE(header(answer, "Accept-Ranges") == "bytes", seen);
  // Broadcast files are untrusted and the page holds the token: only types that cannot run
  // script are ever shown in place, and then under a policy of their own.
  if (header(answer, "Content-Disposition").starts_with("inline")) {
    // The media type without its parameters ("text/plain; charset=utf-8" is plain text).
    const std::string type = header(answer, "Content-Type");
    FUZZ_REQUIRE(shown_in_place(std::string_view(type).substr(0, type.find(';'))), seen);
    FUZZ_REQUIRE(!header(answer, "Content-Security-Policy").empty(), seen);
  } else {
    FUZZ_REQUIRE(header(answer, "Content-Disposition").starts_with("attachment"), seen);
  }
}

void check_listing(const ShareAnswer& answer, const std::string& seen) {
  if (answer.stream) {  // a folder's "download all"
    FUZZ_REQUIRE(header(answer, "Content-Type") == "application/zip", seen);
    return;
  }
  FUZZ_REQUIRE(header(answer, "Content-Type") == "text/html; charset=utf-8", seen);
  for (const std::string_view leads_out :
       {"download=\"link_out\"", "download=\"abs_link_out\"", "download=\"outside_dir/",
        "download=\"to_sibling/", "download=\"sub/up_out/", "secret", "old.txt"}) {
    FUZZ_REQUIRE(answer.body.find(leads_out) == std::string::npos,
                 "the listing names " + std::string(leads_out) + "\n" + seen);
  }
}

}  // namespace
}  // namespace zelvan

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvan;
  const ShareFixture& share = fixture();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  ShareRequest request;
  request.method = "GET";
  request.target = with_root(std::string(input.substr(0, line_end)), share);
  if (line_end != std::string_view::npos) request.headers.emplace_back("Range", input.substr(line_end + 1));

  const ShareAnswer answer = handle_share_request(request, share.root, kToken);
  const std::string seen = "target \"" + escaped(request.target) + "\" answered " +
                           std::to_string(answer.status) + " " + escaped(answer.body.substr(0, 200));
  FUZZ_REQUIRE(answer.status == 200 || answer.status == 206 || answer.status == 301 || answer.status == 403 ||
                   answer.status == 404 || answer.status == 500,
               seen);
  FUZZ_REQUIRE(header(answer, "X-Content-Type-Options") == "nosniff", seen);
  FUZZ_REQUIRE(header(answer, "Referrer-Policy") == "no-referrer", seen);
  if (answer.status == 301) {
    // Only ever to a folder's address on this server: never "//host", never "/\\host".
    const std::string location = header(answer, "Location");
    FUZZ_REQUIRE(location.size() >= 2 && location[0] == '/' && location[1] != '/' && location[1] != '\\' &&
                     location.find("/?") != std::string::npos,
                 "redirected to " + escaped(location) + "\n" + seen);
  }
  if (request.target.find('?') == std::string::npos) {
    FUZZ_REQUIRE(answer.status == 403 && !answer.file, "no token, yet " + seen);
  }
  if (answer.file) {
    check_download(answer, share, seen);
  } else if (answer.status == 200 && header(answer, "Content-Type") == "font/woff2") {
    // The pages' font, the only answer given without the code, only at its own targets.
    FUZZ_REQUIRE(request.target == kPageFontTargets[0] || request.target == kPageFontTargets[1], seen);
  } else if (answer.status == 200) {
    check_listing(answer, seen);
  } else {
    FUZZ_REQUIRE(answer.status != 206, seen);
  }
  return 0;
}
