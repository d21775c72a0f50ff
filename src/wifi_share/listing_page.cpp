#include "wifi_share/listing_page.h"

#include <charconv>

#include "wifi_share/percent_encoding.h"

namespace zelvan {
namespace {

// Each rule on its own line, indented by two blanks, inside the page's one style element.
constexpr std::string_view kStyleRules[] = {
    "* { box-sizing: border-box; margin: 0; padding: 0; }",
    "html { background: #0b0b0b; }",
    "body { min-height: 100vh; font-family: Vazir, Vazirmatn, Tahoma, Arial, sans-serif; "
    "background: #0b0b0b; color: #f0edf5; padding: 28px 24px 36px; direction: rtl; }",
    ".share-wrap { max-width: 620px; margin: 0 auto; }",
    "header { padding: 6px 0 26px; border-bottom: 1px solid #2d2d2d; text-align: right; }",
    "h1 { color: #b986ff; font-size: 1.78em; line-height: 1.25; font-weight: 500; }",
    ".dish { margin-inline-start: 10px; }",
    ".subtitle { color: #8e8994; margin-top: 10px; font-size: 1.02em; }",
    ".count { color: #27a98f; text-align: right; margin: 28px 2px 18px; font-size: 1.08em; }",
    "ul { list-style: none; }",
    ".file-card { min-height: 100px; display: flex; align-items: center; gap: 16px; "
    "direction: ltr; padding: 14px 26px; margin-bottom: 10px; background: #1b1b1b; "
    "border-radius: 12px; box-shadow: 0 1px 0 rgba(255,255,255,0.03), 0 8px 20px "
    "rgba(0,0,0,0.18); }",
    ".download-pill { flex: 0 0 auto; min-width: 96px; min-height: 48px; display: inline-flex; "
    "align-items: center; justify-content: center; border-radius: 999px; background: #b56cff; "
    "color: #111; text-decoration: none; font-weight: 800; }",
    ".file-link { flex: 1; min-width: 0; display: flex; align-items: center; gap: 16px; "
    "direction: rtl; color: #e8e5ec; text-decoration: none; overflow: hidden; }",
    ".file-icon { flex: 0 0 42px; text-align: center; font-size: 2em; }",
    ".file-meta { flex: 1; min-width: 0; display: flex; flex-direction: column; "
    "align-items: flex-end; }",
    ".file-name { max-width: 100%; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; "
    "font-size: 1.12em; line-height: 1.35; }",
    ".file-size { color: #8c8790; margin-top: 4px; font-size: 0.95em; white-space: nowrap; }",
    ".empty { text-align: center; color: #77717d; margin-top: 44px; background: #1b1b1b; "
    "border-radius: 12px; padding: 28px; }",
};

// "Zelvan Media", "local sharing" (with its zero-width non-joiner), "files available",
// "download" and "the folder is empty".
constexpr std::string_view kHeading = "زلوان مدیا";
constexpr std::string_view kSubtitle = "اشتراک\u200cگذاری محلی";
constexpr std::string_view kCountSuffix = " فایل در دسترس 📦";
constexpr std::string_view kDownload = "دانلود";
constexpr std::string_view kEmptyFolder = "پوشه خالی است";

bool ends_with_ascii_lower(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// One card; appended piece by piece, since a listing of thousands of files is built per request.
void append_card(std::string& page, const ListedFile& file, std::string_view share_token) {
  const std::string encoded = percent_encode(file.path);
  const std::string name = html_escape(file.path);
  auto indent = [&page](std::size_t blanks) { page.append(blanks, ' '); };
  auto link_attributes = [&] {
    page += " href=\"/";
    page += encoded;
    page += "?t=";
    page += share_token;
    page += "\" download=\"";
    page += name;
    page += "\">";
  };
  page += "<li class=\"file-card\">\n";
  indent(18);
  page += "<a class=\"download-pill\"";
  link_attributes();
  page += kDownload;
  page += "</a>\n";
  indent(18);
  page += "<a class=\"file-link\"";
  link_attributes();
  page += '\n';
  indent(20);
  page += "<span class=\"file-icon\" aria-hidden=\"true\">";
  page += file_icon(file.path);
  page += "</span>\n";
  indent(20);
  page += "<span class=\"file-meta\">\n";
  indent(22);
  page += "<span class=\"file-name\" dir=\"auto\">";
  page += name;
  page += "</span>\n";
  indent(22);
  page += "<span class=\"file-size\">";
  page += size_text(file.size);
  page += "</span>\n";
  indent(20);
  page += "</span>\n";
  indent(18);
  page += "</a>\n";
  indent(16);
  page += "</li>";
}

}  // namespace

std::string size_text(uint64_t size) {
  constexpr uint64_t kKiB = 1024;
  constexpr uint64_t kMiB = kKiB * 1024;
  constexpr uint64_t kGiB = kMiB * 1024;
  if (size < kKiB) return std::to_string(size) + " B";
  struct Unit {
    uint64_t bytes;
    int decimals;
    const char* name;
  };
  const Unit unit = size < kMiB ? Unit{kKiB, 1, " KB"} : size < kGiB ? Unit{kMiB, 1, " MB"}
                                                                      : Unit{kGiB, 2, " GB"};
  // to_chars rounds the exact binary value to nearest, an exact tie to the even digit, and unlike
  // printf it ignores the locale, which a desktop program sets (a comma would turn up otherwise).
  char text[64];
  auto result = std::to_chars(text, text + sizeof text,
                              static_cast<double>(size) / static_cast<double>(unit.bytes),
                              std::chars_format::fixed, unit.decimals);
  return std::string(text, result.ptr) + unit.name;
}

std::string_view file_icon(std::string_view relative_path) {
  auto ends = [relative_path](std::string_view suffix) {
    return ends_with_ascii_lower(relative_path, suffix);
  };
  if (ends(".mp4") || ends(".mkv") || ends(".mov")) return "🎬";
  if (ends(".apk")) return "📱";
  if (ends(".zip") || ends(".rar") || ends(".7z")) return "📦";
  return "📁";
}

std::string html_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string listing_page(const std::vector<ListedFile>& files, std::string_view share_token) {
  std::string page;
  page.reserve(4096 + files.size() * 700);
  page += "<!DOCTYPE html>\n<html lang=\"fa\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "<title>Zelvan Extractor \u2014 Wi-Fi Share</title>\n<style>\n";
  for (std::string_view rule : kStyleRules) {
    page += "  ";
    page += rule;
    page += '\n';
  }
  page += "</style>\n</head>\n<body>\n<div class=\"share-wrap\">\n<header>\n";
  page += "  <h1>";
  page += kHeading;
  page += " <span class=\"dish\">📡</span></h1>\n";
  page += "  <p class=\"subtitle\">";
  page += kSubtitle;
  page += "</p>\n</header>\n<p class=\"count\">";
  page += std::to_string(files.size());
  page += kCountSuffix;
  page += "</p>\n";
  if (files.empty()) {
    page += "<p class=\"empty\">";
    page += kEmptyFolder;
    page += "</p>";
  } else {
    page += "<ul>";
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i > 0) page += '\n';
      append_card(page, files[i], share_token);
    }
    page += "</ul>";
  }
  page += "\n</div>\n</body>\n</html>";
  return page;
}

}  // namespace zelvan
