#include "wifi_share/share_handler.h"

#include <sys/types.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/utf8_text.h"
#include "extractor/kept_state_names.h"
#include "wifi_share/byte_range.h"
#include "wifi_share/content_type.h"
#include "wifi_share/file_walk.h"
#include "wifi_share/forbidden_page.h"
#include "wifi_share/listing_page.h"
#include "wifi_share/percent_encoding.h"
#include "wifi_share/phone_page.h"
#include "wifi_share/share_token.h"
#include "wifi_share/shared_file_open.h"
#include "wifi_share/zip_stream.h"

namespace zelvan {
namespace {

constexpr std::string_view kReportName = "zelvan-extraction-report.json";
constexpr std::string_view kPartSuffix = ".zelvan-part";
constexpr std::string_view kLanguageCookie = "zelvan-lang";
// A report larger than this is not read for its marks (a real one is far smaller).
constexpr std::size_t kMaxReportBytes = 64 << 20;

// Shown in place: no script, no plugin, an origin of its own; the browser's own player or viewer
// may load the file it shows.
constexpr std::string_view kInlineSecurityPolicy =
    "sandbox; default-src 'none'; img-src * data: blob:; media-src * data: blob:; "
    "style-src 'unsafe-inline'; object-src 'none'; base-uri 'none'; form-action 'none'";
// A browser's PDF viewer is a program of its own that a sandbox stops (WebKit's shows an empty
// page), and it cannot run with the file's origin anyway; so a PDF is not sandboxed, and its
// document may hold only that viewer: no script of the share's origin runs beside it.
constexpr std::string_view kPdfSecurityPolicy =
    "default-src 'none'; frame-src webkit-pdfjs-viewer:; object-src 'self'; "
    "style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";

ShareAnswer text_answer(unsigned status, std::string_view content_type, std::string body) {
  ShareAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", std::string(content_type)}};
  answer.body = std::move(body);
  return answer;
}

ShareAnswer refusal(unsigned status) {
  const char* body = status == 403 ? "Forbidden" : status == 404 ? "Not Found" : "Server Error";
  return text_answer(status, "text/plain; charset=UTF-8", body);
}

ShareAnswer forbidden(bool wrong_token) {
  ShareAnswer answer = text_answer(403, "text/html; charset=utf-8", forbidden_page());
  answer.headers.emplace_back("Content-Security-Policy", std::string(forbidden_page_security_policy()));
  answer.wrong_token = wrong_token;
  return answer;
}

// The value of the first query parameter named exactly `name`, still encoded; nullopt without one.
std::optional<std::string_view> query_parameter(std::string_view target, std::string_view name) {
  auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    auto equals = piece.find('=');
    if (piece.substr(0, equals) == name) {
      return equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string_view>& parts, std::size_t from = 0) {
  std::string path;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (!path.empty()) path += '/';
    path += parts[i];
  }
  return path;
}

// The decoded path relative to the share root, or nullopt when it does not lie under the root.
// A relative path lies under it as it is; an absolute one replaces the root and must begin with
// the root's own components. This is judged on the text alone; links are the opener's business.
std::optional<std::string> path_under_root(const std::string& decoded,
                                           const std::filesystem::path& share_root) {
  auto parts = components(decoded);
  if (!decoded.starts_with('/')) return joined(parts);
  const std::string& root = share_root.native();
  if (!root.starts_with('/')) return std::nullopt;
  auto root_parts = components(root);
  if (parts.size() < root_parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (parts[i] != root_parts[i]) return std::nullopt;
  }
  return joined(parts, root_parts.size());
}

// The page's language: the one just chosen, else the one the phone's cookie remembers, else the
// share's.
PageLanguage language_of(const ShareRequest& request, PageLanguage share_language) {
  if (auto chosen = query_parameter(request.target, "lang")) {
    if (auto language = page_language_from_code(*chosen)) return *language;
  }
  if (auto cookies = find_header_field(request.headers, "Cookie")) {
    std::string_view rest = *cookies;
    while (!rest.empty()) {
      const auto semicolon = rest.find(';');
      std::string_view piece = rest.substr(0, semicolon);
      while (piece.starts_with(' ')) piece.remove_prefix(1);
      const auto equals = piece.find('=');
      if (equals != std::string_view::npos && piece.substr(0, equals) == kLanguageCookie) {
        if (auto language = page_language_from_code(piece.substr(equals + 1))) return *language;
      }
      if (semicolon == std::string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
  }
  return share_language;
}

// The names the report calls incomplete (its "files" with "truncated" true).
std::unordered_set<std::string> truncated_in_report(const std::filesystem::path& share_root) {
  auto opened = open_shared_file(share_root, kReportName);
  auto* file = std::get_if<OpenedSharedFile>(&opened);
  if (file == nullptr || file->size > kMaxReportBytes) return {};
  std::string text(file->size, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(file->fd.get(), text.data() + got, text.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  const auto report = nlohmann::json::parse(text, nullptr, false);
  std::unordered_set<std::string> names;
  if (!report.is_object() || !report.contains("files") || !report["files"].is_array()) return names;
  for (const auto& entry : report["files"]) {
    if (entry.is_object() && entry.value("truncated", false) && entry.contains("name") && entry["name"].is_string()) {
      names.insert(entry["name"].get<std::string>());
    }
  }
  return names;
}

// The files under `folder` ("" for all), in listing order.
std::vector<ListedFile> files_under(std::vector<ListedFile> all, const std::string& folder) {
  if (folder.empty()) return all;
  const std::string prefix = folder + "/";
  std::vector<ListedFile> inside;
  for (auto& file : all) {
    if (file.raw_path.starts_with(prefix)) inside.push_back(std::move(file));
  }
  return inside;
}

ShareAnswer listing(const ShareRequest& request, const std::string& folder,
                    const std::filesystem::path& share_root, std::string_view share_token,
                    PageLanguage share_language) {
  ListingView view;
  view.folder = folder;
  view.files = files_under(walk_share_root(share_root), folder);
  if (!folder.empty() && view.files.empty()) return refusal(404);
  view.share_token = std::string(share_token);
  view.language = language_of(request, share_language);
  const auto truncated = truncated_in_report(share_root);
  std::erase_if(view.files, [&](const ListedFile& file) {
    if (file.raw_path != kReportName) return false;
    view.report = file;
    return true;
  });
  for (const ListedFile& file : view.files) {
    if (file.raw_path.ends_with(kPartSuffix) || truncated.contains(file.path)) view.incomplete.insert(file.raw_path);
  }

  ShareAnswer answer = text_answer(200, "text/html; charset=utf-8", listing_page(view));
  answer.headers.emplace_back("Content-Security-Policy", std::string(listing_page_security_policy()));
  answer.headers.emplace_back("Cache-Control", "no-store");
  if (auto chosen = query_parameter(request.target, "lang"); chosen && page_language_from_code(*chosen)) {
    answer.headers.emplace_back("Set-Cookie", std::string(kLanguageCookie) + "=" + std::string(*chosen) +
                                                  "; Path=/; Max-Age=31536000; SameSite=Lax");
  }
  return answer;
}

std::string attachment_field(std::string_view disposition, std::string_view name) {
  return std::string(disposition) + "; filename*=UTF-8''" +
         percent_encode(is_valid_utf8(name) ? name : std::string_view("file"));
}

ShareAnswer zip_of(const std::string& folder, const std::filesystem::path& share_root) {
  std::vector<ZipEntrySource> entries;
  for (ListedFile& file : files_under(walk_share_root(share_root), folder)) {
    entries.push_back({std::move(file.path), std::move(file.raw_path), file.size});
  }
  if (!folder.empty() && entries.empty()) return refusal(404);
  auto open = [share_root](const std::string& location) {
    auto opened = open_shared_file(share_root, location);
    auto* file = std::get_if<OpenedSharedFile>(&opened);
    return file == nullptr ? UniqueFd() : std::move(file->fd);
  };
  ShareAnswer answer;
  answer.status = 200;
  const std::string name = folder.empty() ? "zelvan-files" : std::string(components(folder).back());
  answer.headers = {
      {"Content-Type", "application/zip"},
      {"Content-Disposition", attachment_field("attachment", lossy_utf8(name) + ".zip")},
  };
  answer.stream = std::make_unique<ZipStream>(std::move(entries), std::move(open));
  return answer;
}

ShareAnswer download(const ShareRequest& request, const std::string& relative,
                     const std::filesystem::path& share_root) {
  auto opened = open_shared_file(share_root, relative);
  if (auto* refused = std::get_if<SharedFileRefusal>(&opened)) {
    return refusal(*refused == SharedFileRefusal::kOutsideRoot ? 403 : 404);
  }
  auto& file = std::get<OpenedSharedFile>(opened);
  auto parts = components(relative);
  const std::string_view name = parts.empty() ? std::string_view("file") : parts.back();

  std::string type = content_type_of(name);
  const bool inline_view = query_parameter(request.target, "open").has_value() && shown_in_place(type);
  if (type == "text/plain") type += "; charset=utf-8";
  ShareAnswer answer;
  answer.headers = {
      {"Content-Type", type},
      {"Content-Disposition", attachment_field(inline_view ? "inline" : "attachment", name)},
      {"Accept-Ranges", "bytes"},
      {"X-Content-Type-Options", "nosniff"},
  };
  if (inline_view) {
    answer.headers.emplace_back("Content-Security-Policy",
                                std::string(type == "application/pdf" ? kPdfSecurityPolicy : kInlineSecurityPolicy));
  }
  auto range = applicable_byte_range(find_header_field(request.headers, "Range"), file.size);
  if (!range) {
    answer.status = 200;
    answer.file = FileStretch{std::move(file.fd), 0, file.size};
    return answer;
  }
  if (::lseek(file.fd.get(), static_cast<off_t>(range->first), SEEK_SET) < 0) return refusal(500);
  answer.status = 206;
  answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                   std::to_string(range->last) + "/" +
                                                   std::to_string(file.size));
  answer.file = FileStretch{std::move(file.fd), range->first, range->last - range->first + 1};
  return answer;
}

ShareAnswer answer_request(const ShareRequest& request, const std::filesystem::path& share_root,
                           std::string_view share_token, PageLanguage share_language) {
  std::string_view target = request.target;
  // The pages' font is the one answer given without the code (phone_page.h).
  if (auto font = page_font_answer(target)) return std::move(*font);
  auto token = query_parameter(target, "t");
  // A request without the parameter (a browser's own icon request, an old bookmark) guesses
  // nothing; one with a wrong value does.
  if (!token) return forbidden(false);
  if (!share_token_matches(percent_decode(*token), share_token)) return forbidden(true);

  std::string_view raw_path = target.substr(0, target.find('?'));
  raw_path.remove_prefix(std::min(raw_path.find_first_not_of('/'), raw_path.size()));
  const std::string decoded = percent_decode_bytes(raw_path);

  // Only a real parent level leaves a folder; "x..y.txt" is a name like any other.
  for (std::string_view part : components(decoded)) {
    if (part == "..") return refusal(403);
  }
  if (decoded.ends_with(".DS_Store") || is_kept_state_name(decoded)) return refusal(404);
  // No file name holds a NUL byte, and the system would cut the path short at it.
  if (decoded.find('\0') != std::string::npos) return refusal(404);

  auto relative = path_under_root(decoded, share_root);
  if (!relative) return refusal(403);
  const bool wants_zip = query_parameter(target, "zip").has_value();
  if (relative->empty() || decoded.ends_with('/')) {
    if (wants_zip) return zip_of(*relative, share_root);
    return listing(request, *relative, share_root, share_token, share_language);
  }
  ShareAnswer answer = download(request, *relative, share_root);
  // A folder's address written without its end "/" still lists the folder.
  if (answer.status == 404) {
    if (wants_zip) return zip_of(*relative, share_root);
    return listing(request, *relative, share_root, share_token, share_language);
  }
  return answer;
}

}  // namespace

ShareAnswer handle_share_request(const ShareRequest& request, const std::filesystem::path& share_root,
                                 std::string_view share_token, PageLanguage share_language) {
  ShareAnswer answer = answer_request(request, share_root, share_token, share_language);
  answer.head_only = request.method == "HEAD";
  return answer;
}

}  // namespace zelvan
