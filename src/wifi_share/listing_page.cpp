#include "wifi_share/listing_page.h"

#include <charconv>
#include <map>
#include <utility>

#include "common/utf8_text.h"
#include "wifi_share/content_type.h"
#include "wifi_share/page_hash.h"
#include "wifi_share/percent_encoding.h"

namespace zelvan {
namespace {

// Each rule on its own line, indented by two blanks, inside the page's one style element. The
// cards follow the page's direction: the name comes first (right in Persian, left in English).
// On a phone the name takes a line of its own above the buttons; from 560 px up they share one.
// Some rules are written over two literals, which the compiler joins.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)
constexpr std::string_view kStyleRules[] = {
    "* { box-sizing: border-box; margin: 0; padding: 0; }",
    "[hidden] { display: none !important; }",
    "html { background: #0b0b0b; }",
    "body { min-height: 100vh; font-family: Vazir, Vazirmatn, Tahoma, Arial, sans-serif; "
    "background: #0b0b0b; color: #f0edf5; padding: 28px 24px 36px; }",
    ".share-wrap { max-width: 620px; margin: 0 auto; }",
    ".top { display: flex; justify-content: flex-end; }",
    ".lang-switch, .crumbs a { min-height: 44px; min-width: 44px; display: inline-flex; "
    "align-items: center; padding: 0 10px; color: #b986ff; }",
    "header { padding: 6px 0 26px; border-bottom: 1px solid #2d2d2d; }",
    "h1 { color: #b986ff; font-size: 1.78em; line-height: 1.25; font-weight: 500; }",
    ".dish { margin-inline-start: 10px; }",
    ".subtitle { color: #8e8994; margin-top: 10px; font-size: 1.02em; }",
    ".crumbs { margin-top: 14px; display: flex; flex-wrap: wrap; align-items: center; gap: 4px; "
    "overflow-wrap: anywhere; }",
    ".count { color: #27a98f; margin: 28px 2px 18px; font-size: 1.08em; }",
    ".tools { display: flex; flex-wrap: wrap; gap: 10px; margin-bottom: 18px; }",
    ".zip-pill { min-height: 48px; padding: 0 20px; display: inline-flex; align-items: center; "
    "border-radius: 999px; background: #27a98f; color: #111; text-decoration: none; "
    "font-weight: 800; }",
    ".finder { display: flex; flex-wrap: wrap; gap: 10px; flex: 1 1 100%; }",
    ".finder input, .finder button { min-height: 44px; padding: 0 14px; border-radius: 12px; "
    "border: 1px solid #3a3a3a; background: #1b1b1b; color: inherit; font: inherit; }",
    ".finder input { flex: 1 1 180px; min-width: 0; }",
    ".finder button[aria-pressed=\"true\"] { border-color: #b56cff; color: #d7b8ff; }",
    ".folder-name { font-size: 1em; font-weight: 500; margin: 22px 2px 8px; }",
    ".folder-name a { min-height: 44px; display: inline-flex; align-items: center; color: #b986ff; "
    "overflow-wrap: anywhere; }",
    "ul { list-style: none; }",
    ".file-card { min-height: 100px; display: flex; flex-wrap: wrap; align-items: center; "
    "gap: 12px 16px; padding: 14px 20px; margin-bottom: 10px; background: #1b1b1b; "
    "border-radius: 12px; box-shadow: 0 1px 0 rgba(255,255,255,0.03), 0 8px 20px "
    "rgba(0,0,0,0.18); }",
    ".download-pill, .open-pill { flex: 0 0 auto; min-width: 96px; min-height: 48px; "
    "padding: 0 16px; display: inline-flex; align-items: center; justify-content: center; "
    "border-radius: 999px; background: #b56cff; color: #111; text-decoration: none; "
    "font-weight: 800; }",
    ".open-pill { background: transparent; color: #d7b8ff; border: 2px solid #b56cff; }",
    ".file-link { order: -1; flex: 1 1 100%; min-width: 0; min-height: 44px; display: flex; "
    "align-items: center; gap: 16px; color: #e8e5ec; text-decoration: none; }",
    ".file-icon { flex: 0 0 42px; text-align: center; font-size: 2em; }",
    ".file-meta { flex: 1; min-width: 0; display: flex; flex-direction: column; "
    "align-items: flex-start; }",
    ".file-name { max-width: 100%; overflow-wrap: anywhere; font-size: 1.12em; line-height: 1.35; }",
    ".file-size { color: #8c8790; margin-top: 4px; font-size: 0.95em; white-space: nowrap; }",
    ".incomplete-tag { color: #ffb454; margin-top: 4px; font-size: 0.95em; }",
    ".empty { text-align: center; color: #77717d; margin-top: 44px; background: #1b1b1b; "
    "border-radius: 12px; padding: 28px; }",
    "@media (min-width: 560px) { .file-card { flex-wrap: nowrap; } "
    ".file-link { order: 0; flex: 1 1 0; } }",
    "@media (max-width: 420px) { body { padding: 20px 12px 28px; } .file-card { padding: 12px 14px; } }",
};
// NOLINTEND(bugprone-suspicious-missing-comma)

// Filters the cards by name and sorts them by name or size inside their folders, in place.
constexpr std::string_view kScript = R"JS(
(function () {
  var finder = document.querySelector('.finder');
  if (!finder) return;
  finder.hidden = false;
  var input = finder.querySelector('input');
  var buttons = Array.prototype.slice.call(finder.querySelectorAll('button'));
  var groups = Array.prototype.slice.call(document.querySelectorAll('section.files'));
  function cards(group) { return Array.prototype.slice.call(group.querySelectorAll('li.file-card')); }
  input.addEventListener('input', function () {
    var needle = input.value.trim().toLowerCase();
    groups.forEach(function (group) {
      var shown = 0;
      cards(group).forEach(function (card) {
        var hit = card.getAttribute('data-name').toLowerCase().indexOf(needle) >= 0;
        card.hidden = !hit;
        if (hit) shown += 1;
      });
      group.hidden = shown === 0;
    });
  });
  buttons.forEach(function (button) {
    button.addEventListener('click', function () {
      var key = button.getAttribute('data-sort');
      buttons.forEach(function (other) { other.setAttribute('aria-pressed', String(other === button)); });
      groups.forEach(function (group) {
        var list = group.querySelector('ul');
        cards(group).sort(function (a, b) {
          if (key === 'size') return Number(b.getAttribute('data-size')) - Number(a.getAttribute('data-size'));
          var x = a.getAttribute('data-name'), y = b.getAttribute('data-name');
          return x < y ? -1 : x > y ? 1 : 0;
        }).forEach(function (card) { list.appendChild(card); });
      });
    });
  });
})();
)JS";

const std::string& style_text() {
  static const std::string text = [] {
    std::string joined = "\n";
    for (std::string_view rule : kStyleRules) {
      joined += "  ";
      joined += rule;
      joined += '\n';
    }
    return joined;
  }();
  return text;
}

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

std::string_view last_level(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

struct PageWriter {
  const ListingView& view;
  const PageTexts& texts;
  std::string page;

  std::string query(std::string_view extra = {}) const {
    std::string text = "?t=" + view.share_token;
    if (!extra.empty()) {
      text += "&amp;";
      text += extra;
    }
    return text;
  }

  void card(const ListedFile& file, std::string_view shown_name) {
    const std::string href = file_address(file.raw_path) + query();
    const std::string download_name = html_escape(last_level(file.path));
    const bool incomplete = view.incomplete.contains(file.raw_path);
    page += "<li class=\"file-card\" data-name=\"";
    page += html_escape(file.path);
    page += "\" data-size=\"";
    page += std::to_string(file.size);
    page += "\">\n<a class=\"download-pill\" href=\"";
    page += href;
    page += "\" download=\"";
    page += download_name;
    page += "\">";
    page += texts.download;
    page += "</a>\n";
    if (shown_in_place(content_type_of(last_level(file.raw_path)))) {
      page += "<a class=\"open-pill\" href=\"";
      page += file_address(file.raw_path) + query("open=1");
      page += "\">";
      page += texts.open;
      page += "</a>\n";
    }
    page += "<a class=\"file-link\" href=\"";
    page += href;
    page += "\" download=\"";
    page += download_name;
    page += "\">\n<span class=\"file-icon\" aria-hidden=\"true\">";
    page += file_icon(file.path);
    page += "</span>\n<span class=\"file-meta\">\n<span class=\"file-name\" dir=\"auto\">";
    page += html_escape(shown_name);
    page += "</span>\n<span class=\"file-size\" dir=\"ltr\">";
    page += size_text(file.size);
    page += "</span>\n";
    if (incomplete) {
      page += "<span class=\"incomplete-tag\">";
      page += texts.incomplete;
      page += "</span>\n";
    }
    page += "</span>\n</a>\n</li>\n";
  }

  void head() {
    page += "<!DOCTYPE html>\n<html lang=\"";
    page += language_code(view.language);
    page += "\" dir=\"";
    page += texts.direction;
    page += "\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<meta name=\"referrer\" content=\"no-referrer\">\n";
    page += "<title>Zelvan Extractor \u2014 Wi-Fi Share</title>\n<style>";
    page += style_text();
    page += "</style>\n</head>\n<body>\n<div class=\"share-wrap\">\n";
  }

  void header() {
    const PageLanguage other = other_language(view.language);
    page += "<nav class=\"top\"><a class=\"lang-switch\" href=\"";
    page += folder_address(view.folder) + query(std::string("lang=") + std::string(language_code(other)));
    page += "\" lang=\"";
    page += language_code(other);
    page += "\">";
    page += texts.other_language;
    page += "</a></nav>\n<header>\n  <h1>";
    page += texts.heading;
    page += " <span class=\"dish\">📡</span></h1>\n  <p class=\"subtitle\">";
    page += texts.subtitle;
    page += "</p>\n";
    if (!view.folder.empty()) {
      page += "  <nav class=\"crumbs\"><a href=\"/";
      page += query();
      page += "\">";
      page += texts.all_files;
      page += "</a><span dir=\"auto\">";
      page += html_escape(lossy_utf8(view.folder));
      page += "/</span></nav>\n";
    }
    page += "</header>\n<p class=\"count\">";
    page += std::to_string(view.files.size());
    page += view.files.size() == 1 ? texts.count_one : texts.count_many;
    page += "</p>\n";
  }

  void tools() {
    if (view.files.empty()) return;
    page += "<div class=\"tools\">\n<a class=\"zip-pill\" href=\"";
    page += folder_address(view.folder) + query("zip=1");
    page += "\" download>";
    page += texts.download_all;
    page += "</a>\n<div class=\"finder\" hidden>\n<input type=\"search\" placeholder=\"";
    page += texts.filter;
    page += "\" aria-label=\"";
    page += texts.filter;
    page += "\">\n<button type=\"button\" data-sort=\"name\" aria-pressed=\"true\">";
    page += texts.sort_by_name;
    page += "</button>\n<button type=\"button\" data-sort=\"size\" aria-pressed=\"false\">";
    page += texts.sort_by_size;
    page += "</button>\n</div>\n</div>\n";
  }

  // Files under the folder of their own parent, the folder's own files first, then each
  // sub-folder in name order.
  void groups() {
    if (view.files.empty()) {
      page += "<p class=\"empty\">";
      page += texts.empty_folder;
      page += "</p>\n";
      return;
    }
    std::map<std::string, std::vector<const ListedFile*>> by_folder;
    for (const ListedFile& file : view.files) by_folder[std::string(parent_of(file.raw_path))].push_back(&file);
    for (const auto& [folder, files] : by_folder) {
      page += "<section class=\"files\">\n";
      if (folder != view.folder) {
        page += "<h2 class=\"folder-name\"><a dir=\"auto\" href=\"";
        page += folder_address(folder) + query();
        page += "\">";
        page += html_escape(lossy_utf8(folder));
        page += "/</a></h2>\n";
      }
      page += "<ul>\n";
      for (const ListedFile* file : files) card(*file, last_level(file->path));
      page += "</ul>\n</section>\n";
    }
  }

  void report() {
    if (!view.report) return;
    page += "<section class=\"report\">\n<h2 class=\"folder-name\">";
    page += texts.report;
    page += "</h2>\n<ul>\n";
    card(*view.report, view.report->path);
    page += "</ul>\n</section>\n";
  }

  void tail() {
    page += "</div>\n<script>";
    page += kScript;
    page += "</script>\n</body>\n</html>";
  }
};

}  // namespace

std::string listing_page(const ListingView& view) {
  PageWriter writer{view, page_texts(view.language), {}};
  writer.page.reserve(8192 + view.files.size() * 900);
  writer.head();
  writer.header();
  writer.tools();
  writer.groups();
  writer.report();
  writer.tail();
  return std::move(writer.page);
}

std::string_view listing_page_security_policy() {
  static const std::string policy = "default-src 'none'; style-src '" + sha256_source(style_text()) +
                                    "'; script-src '" + sha256_source(kScript) +
                                    "'; img-src 'none'; base-uri 'none'; form-action 'none'; "
                                    "frame-ancestors 'none'";
  return policy;
}

std::string file_address(std::string_view raw_path) {
  std::string address = "/";
  std::size_t start = 0;
  while (true) {
    const auto slash = raw_path.find('/', start);
    address += percent_encode(raw_path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return address;
    address += '/';
    start = slash + 1;
  }
}

std::string folder_address(std::string_view raw_folder) {
  return raw_folder.empty() ? std::string("/") : file_address(raw_folder) + "/";
}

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

}  // namespace zelvan
