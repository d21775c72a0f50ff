#include "wifi_share/share_handler.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/utf8_text.h"
#include "extractor/output_folder_names.h"
#include "logging/report_text.h"
#include "wifi_share/byte_range.h"
#include "wifi_share/content_type.h"
#include "wifi_share/file_walk.h"
#include "wifi_share/forbidden_page.h"
#include "wifi_share/http_validators.h"
#include "wifi_share/listing_page.h"
#include "wifi_share/percent_encoding.h"
#include "wifi_share/phone_page.h"
#include "wifi_share/request_target.h"
#include "wifi_share/share_token.h"
#include "wifi_share/shared_file_open.h"
#include "wifi_share/zip_stream.h"

namespace zelvan {
namespace {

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
  const char* body = status == 403   ? "Forbidden"
                     : status == 404 ? "Not Found"
                     : status == 412 ? "Precondition Failed"
                                     : "Server Error";
  return text_answer(status, "text/plain; charset=UTF-8", body);
}

ShareAnswer forbidden(bool wrong_token) {
  ShareAnswer answer = text_answer(403, "text/html; charset=utf-8", forbidden_page());
  answer.headers.emplace_back("Content-Security-Policy", std::string(forbidden_page_security_policy()));
  answer.wrong_token = wrong_token;
  return answer;
}

// 304: the client's copy is the current one. (libmicrohttpd 0.9.75 adds "Content-Length: 0" to
// it, which clients ignore for a 304.)
ShareAnswer not_modified(const Validators& validators) {
  ShareAnswer answer;
  answer.status = 304;
  add_validator_fields(answer.headers, validators);
  return answer;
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

std::string_view last_level(std::string_view relative) {
  const auto slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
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
PageLanguage language_of(const RequestTarget& target, const ShareRequest& request,
                         PageLanguage share_language) {
  if (target.language) {
    if (auto language = page_language_from_code(*target.language)) return *language;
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

// The names the report calls incomplete.
std::unordered_set<std::string> truncated_in_report(const std::filesystem::path& share_root) {
  auto opened = open_shared_file(share_root, kReportFileName);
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
  std::unordered_set<std::string> names;
  auto files = report_files_from_text(text);
  if (!files) return names;
  for (const FileSummary& summary : *files) {
    if (summary.truncated) names.insert(summary.name);
  }
  return names;
}

ShareAnswer listing(const RequestTarget& target, const ShareRequest& request, const std::string& folder,
                    const std::filesystem::path& share_root, std::string_view share_token,
                    PageLanguage share_language) {
  auto files = walk_share_folder(share_root, folder);
  // A share root that is not there lists nothing; a folder below it that is not there is 404.
  if (!files && folder.empty()) files.emplace();
  if (!files || (!folder.empty() && files->empty())) return refusal(404);
  ListingView view;
  view.folder = folder;
  view.files = std::move(*files);
  view.share_token = std::string(share_token);
  view.language = language_of(target, request, share_language);
  const auto truncated = truncated_in_report(share_root);
  std::erase_if(view.files, [&](const ListedFile& file) {
    if (file.raw_path != kReportFileName) return false;
    view.report = file;
    return true;
  });
  for (const ListedFile& file : view.files) {
    if (is_part_file_name(file.raw_path) || truncated.contains(file.path))
      view.incomplete.insert(file.raw_path);
  }

  ShareAnswer answer = text_answer(200, "text/html; charset=utf-8", listing_page(view));
  answer.headers.emplace_back("Content-Security-Policy", std::string(listing_page_security_policy()));
  answer.headers.emplace_back("Cache-Control", "no-store");
  if (target.language && page_language_from_code(*target.language)) {
    answer.headers.emplace_back("Set-Cookie", std::string(kLanguageCookie) + "=" + *target.language +
                                                  "; Path=/; Max-Age=31536000; SameSite=Lax");
  }
  return answer;
}

// A name that is not valid UTF-8 keeps what it can: its valid parts and its extension, with
// U+FFFD for each byte that is not.
std::string attachment_field(std::string_view disposition, std::string_view name) {
  return std::string(disposition) + "; filename*=UTF-8''" + percent_encode(lossy_utf8(name));
}

// The zip's validators, from its entries: any entry added, removed, renamed, resized or written
// to gives another tag.
Validators zip_validators(const std::vector<ZipEntrySource>& entries) {
  uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a, 64 bits
  auto mix = [&hash](std::string_view bytes) {
    for (const char byte : bytes) {
      hash ^= static_cast<unsigned char>(byte);
      hash *= 0x100000001b3ULL;
    }
  };
  int64_t newest = 0;
  for (const ZipEntrySource& entry : entries) {
    mix(entry.location);
    mix(std::string_view("\0", 1));
    mix(std::to_string(entry.size) + ":" + std::to_string(entry.modified_ns) + ";");
    newest = std::max(newest, entry.modified_ns);
  }
  char tag[40];
  std::snprintf(tag, sizeof tag, "\"zip-%zx-%016llx\"", entries.size(),
                static_cast<unsigned long long>(hash));
  return {tag, newest};
}

// Download all: the files under `folder` as one zip. Part files are left out: they are still
// being written, or were left unfinished, and their finished file, if it comes, has another name.
ShareAnswer zip_of(const ShareRequest& request, const std::string& folder,
                   const std::filesystem::path& share_root) {
  auto files = walk_share_folder(share_root, folder);
  if (!files) return refusal(404);
  std::vector<ZipEntrySource> entries;
  for (ListedFile& file : *files) {
    if (is_part_file_name(file.raw_path)) continue;
    entries.push_back({std::move(file.path), std::move(file.raw_path), file.size, file.modified_ns});
  }
  if (!folder.empty() && entries.empty()) return refusal(404);
  const Validators validators = zip_validators(entries);
  auto open = [share_root](const std::string& location) {
    auto opened = open_shared_file(share_root, location);
    auto* file = std::get_if<OpenedSharedFile>(&opened);
    return file == nullptr ? UniqueFd() : std::move(file->fd);
  };
  ShareAnswer answer;
  answer.status = 200;
  const std::string name = folder.empty() ? "zelvan-files" : std::string(last_level(folder));
  answer.headers = {
      {"Content-Type", "application/zip"},
      {"Content-Disposition", attachment_field("attachment", name + ".zip")},
  };
  add_validator_fields(answer.headers, validators);
  answer.stream = std::make_unique<ZipStream>(std::move(entries), std::move(open));
  if (client_needs_another_version(request.headers, validators)) return refusal(412);
  if (client_has_current(request.headers, validators)) return not_modified(validators);
  return answer;
}

// A folder asked for as a file ("/video"): its address as a folder, the query kept. The address
// is made anew from the folder's levels, never from the target as sent: "//host/x" sent back
// would lead the browser, token and all, to another host.
ShareAnswer to_folder(const RequestTarget& target, const std::string& relative) {
  ShareAnswer answer = text_answer(301, "text/plain; charset=UTF-8", "Moved");
  answer.headers.emplace_back("Location",
                              folder_address(relative) + (target.query.empty() ? "" : "?" + target.query));
  return answer;
}

ShareAnswer download(const RequestTarget& target, const ShareRequest& request, const std::string& relative,
                     const std::filesystem::path& share_root) {
  const std::string_view name = last_level(relative);
  auto opened = open_shared_file(share_root, relative);
  if (auto* refused = std::get_if<SharedFileRefusal>(&opened)) {
    switch (*refused) {
      case SharedFileRefusal::kOutsideRoot:
        return refusal(403);
      case SharedFileRefusal::kFolder:
        return to_folder(target, relative);
      case SharedFileRefusal::kNotFound:
        return refusal(404);
    }
  }
  auto& file = std::get<OpenedSharedFile>(opened);
  const int64_t modified_ns =
      static_cast<int64_t>(file.modified.tv_sec) * 1'000'000'000 + file.modified.tv_nsec;
  const Validators validators{file_entity_tag(file.size, modified_ns, file.inode), modified_ns};
  if (client_needs_another_version(request.headers, validators)) return refusal(412);
  if (client_has_current(request.headers, validators)) return not_modified(validators);

  std::string type = content_type_of(name);
  const bool inline_view = target.open && shown_in_place(type);
  if (type == "text/plain") type += "; charset=utf-8";
  ShareAnswer answer;
  answer.headers = {
      {"Content-Type", type},
      {"Content-Disposition", attachment_field(inline_view ? "inline" : "attachment", name)},
      {"Accept-Ranges", "bytes"},
      {"X-Content-Type-Options", "nosniff"},
  };
  add_validator_fields(answer.headers, validators);
  if (inline_view) {
    answer.headers.emplace_back(
        "Content-Security-Policy",
        std::string(type == "application/pdf" ? kPdfSecurityPolicy : kInlineSecurityPolicy));
  }
  std::optional<ByteRange> range;
  if (range_still_applies(request.headers, validators, static_cast<int64_t>(::time(nullptr)))) {
    range = applicable_byte_range(find_header_field(request.headers, "Range"), file.size);
  }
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
  // The pages' font is the one answer given without the code (phone_page.h).
  if (auto font = page_font_answer(request.target)) return std::move(*font);
  const RequestTarget target = parse_request_target(request.target);
  // A request without the parameter (a browser's own icon request, an old bookmark) guesses
  // nothing; one with a wrong value does.
  if (!target.token || request.guesses_spent) return forbidden(false);
  if (!share_token_matches(*target.token, share_token)) return forbidden(true);

  // Only a real parent level leaves a folder; "x..y.txt" is a name like any other. What the
  // engine keeps for itself is not there for anyone.
  for (std::string_view part : components(target.path)) {
    if (part == "..") return refusal(403);
  }
  for (std::string_view part : components(target.path)) {
    if (is_engine_internal_name(part)) return refusal(404);
  }
  if (target.path.ends_with(".DS_Store")) return refusal(404);
  // No file name holds a NUL byte, and the system would cut the path short at it.
  if (target.path.find('\0') != std::string::npos) return refusal(404);

  auto relative = path_under_root(target.path, share_root);
  if (!relative) return refusal(403);
  if (relative->empty() || target.names_folder) {
    if (target.zip) return zip_of(request, *relative, share_root);
    return listing(target, request, *relative, share_root, share_token, share_language);
  }
  return download(target, request, *relative, share_root);
}

}  // namespace

void add_common_fields(HeaderFields& headers) {
  if (!find_header_field(headers, "X-Content-Type-Options"))
    headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (!find_header_field(headers, "Referrer-Policy")) headers.emplace_back("Referrer-Policy", "no-referrer");
}

ShareAnswer handle_share_request(const ShareRequest& request, const std::filesystem::path& share_root,
                                 std::string_view share_token, PageLanguage share_language) {
  ShareAnswer answer = answer_request(request, share_root, share_token, share_language);
  answer.head_only = request.method == "HEAD";
  add_common_fields(answer.headers);
  return answer;
}

}  // namespace zelvan
