#include "main/asset_table.h"

#include <gio/gio.h>

#include <array>
#include <utility>

#include "main/g_owned.h"

namespace zelvan {

std::optional<std::string> normalize_asset_path(std::string_view request_path) {
  if (request_path.empty() || request_path == "/") return "/index.html";
  if (request_path.front() != '/') return std::nullopt;
  const GText decoded{
      g_uri_unescape_segment(request_path.data(), request_path.data() + request_path.size(), nullptr)};
  if (!decoded) return std::nullopt;  // a bad escape or an escaped NUL
  const std::string path(decoded.get());
  if (path.find('\\') != std::string::npos) return std::nullopt;
  size_t start = 1;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment(path.data() + start, end - start);
    if (segment == "." || segment == ".." || (segment.empty() && end != path.size())) {
      return std::nullopt;
    }
    start = end + 1;
  }
  if (path.back() == '/') return std::nullopt;
  return path;
}

std::string content_type_for(std::string_view asset_path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
  }};
  const size_t slash = asset_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? asset_path : asset_path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // Lower-cased before comparing, so "/App.JS" matches ".js".
    std::string extension(name.substr(dot));
    for (char& c : extension) c = static_cast<char>(g_ascii_tolower(c));
    for (const auto& [suffix, type] : kTypes) {
      if (extension == suffix) return std::string(type);
    }
  }
  return "application/octet-stream";
}

GBytes* lookup_asset(std::string_view asset_path) {
  // The key keeps its leading slash, which joins it to the root. The caller owns the returned
  // reference and must release it.
  const std::string resource = std::string(kAssetResourceRoot) + std::string(asset_path);
  return g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

}  // namespace zelvan
