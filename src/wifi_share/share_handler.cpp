#include "wifi_share/share_handler.h"

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "wifi_share/byte_range.h"
#include "wifi_share/file_walk.h"
#include "wifi_share/listing_page.h"
#include "wifi_share/percent_encoding.h"
#include "wifi_share/share_token.h"
#include "wifi_share/shared_file_open.h"

namespace zelvan {
namespace {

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

// The value of the first query parameter named exactly "t", still encoded; nullopt without one.
std::optional<std::string_view> token_parameter(std::string_view target) {
  auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    auto equals = piece.find('=');
    std::string_view name = piece.substr(0, equals);
    if (name == "t") {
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

// The decoded path relative to the share root, or nullopt when it does not lie under the root.
// A relative path lies under it as it is; an absolute one replaces the root and must begin with
// the root's own components. This is judged on the text alone; links are the opener's business.
std::optional<std::string> path_under_root(const std::string& decoded,
                                           const std::filesystem::path& share_root) {
  if (!decoded.starts_with('/')) return decoded;
  const std::string& root = share_root.native();
  if (!root.starts_with('/')) return std::nullopt;
  auto root_parts = components(root);
  auto parts = components(decoded);
  if (parts.size() < root_parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (parts[i] != root_parts[i]) return std::nullopt;
  }
  std::string relative;
  for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
    if (!relative.empty()) relative += '/';
    relative += parts[i];
  }
  return relative;
}

// The name offered to the browser for saving: the last component of the path.
std::string_view download_name(std::string_view decoded) {
  auto parts = components(decoded);
  return parts.empty() ? std::string_view("file") : parts.back();
}

ShareAnswer download(const ShareRequest& request, const std::string& decoded,
                     const std::filesystem::path& share_root) {
  auto relative = path_under_root(decoded, share_root);
  if (!relative) return refusal(403);
  auto opened = open_shared_file(share_root, *relative);
  if (auto* refused = std::get_if<SharedFileRefusal>(&opened)) {
    return refusal(*refused == SharedFileRefusal::kOutsideRoot ? 403 : 404);
  }
  auto& file = std::get<OpenedSharedFile>(opened);

  ShareAnswer answer;
  answer.headers = {
      {"Content-Type", "application/octet-stream"},
      {"Content-Disposition", "attachment; filename*=UTF-8''" + percent_encode(download_name(decoded))},
      {"Accept-Ranges", "bytes"},
  };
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
                           std::string_view share_token) {
  std::string_view target = request.target;
  auto token = token_parameter(target);
  if (!token) return refusal(403);
  if (!share_token_matches(percent_decode(*token), share_token)) {
    ShareAnswer refused = refusal(403);
    refused.wrong_token = true;
    return refused;
  }

  std::string_view raw_path = target.substr(0, target.find('?'));
  raw_path.remove_prefix(std::min(raw_path.find_first_not_of('/'), raw_path.size()));
  std::string decoded = percent_decode(raw_path);

  if (decoded.find("..") != std::string::npos) return refusal(403);
  if (decoded.ends_with(".DS_Store")) return refusal(404);
  // No file name holds a NUL byte, and the system would cut the path short at it.
  if (decoded.find('\0') != std::string::npos) return refusal(404);
  if (decoded.empty()) {
    return text_answer(200, "text/html; charset=utf-8",
                       listing_page(walk_share_root(share_root), share_token));
  }
  return download(request, decoded, share_root);
}

}  // namespace

ShareAnswer handle_share_request(const ShareRequest& request, const std::filesystem::path& share_root,
                                 std::string_view share_token) {
  ShareAnswer answer = answer_request(request, share_root, share_token);
  answer.head_only = request.method == "HEAD";
  return answer;
}

}  // namespace zelvan
