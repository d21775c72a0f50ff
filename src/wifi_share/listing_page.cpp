/*
 * Writes the HTML page that lists a folder's files, by filling parts of one template.
 * PageWriter::page splits the page part at its content slot, writes the half before it, lets
 * content() append the groups of cards straight to the same string, then writes the half after it.
 * Links are built from a file's raw bytes and carry the share token, while shown names come from
 * the UTF-8 text and are escaped here before they reach a slot. The free functions below give the
 * addresses, the kind of a file and the escaping the writer relies on.
 */
#include "wifi_share/listing_page.h"

#include <algorithm>
#include <map>
#include <utility>

#include "common/utf8_text.h"
#include "wifi_share/content_type.h"
#include "wifi_share/page_format.h"
#include "wifi_share/phone_page.h"
#include "wifi_share/phone_page_hashes.h"
#include "wifi_share/percent_encoding.h"

namespace zelvan {
namespace {

std::string_view last_level(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Empty for a file at the root, which is also how the root is written as a folder, so the two
// compare equal in groups().
std::string_view parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The extension after the last "." of the last level, in ASCII lower case; "" without one.
std::string extension_of(std::string_view path) {
  const std::string_view name = last_level(path);
  // Looks at the last level only, so a dot in a folder's name does not count: "v1.2/readme" has no
  // extension. A leading dot does count: ".mp4" gives "mp4", and "name." gives an empty one.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

// Lives for one page only. It holds references to the view and the texts, which must outlast it.
struct PageWriter {
  const ListingView& view;
  const PageTexts& texts;
  // Must stay declared before the parts below: members are initialised in order of declaration,
  // and part() reads this one.
  std::string_view page_template = phone_page_file("listing.html");
  // The parts written once per file, found once per page.
  std::string_view card_part = part("card");
  std::string_view open_part = part("open");
  std::string_view incomplete_part = part("incomplete");

  std::string_view part(std::string_view name) const { return template_part(page_template, name); }

  // The result goes into an HTML attribute, hence the escaped ampersand: token abc with zip=1
  // gives ?t=abc&amp;zip=1. `extra` is put in as it is, so it must already be fit for both a query
  // and HTML.
  std::string query(std::string_view extra = {}) const {
    std::string text = "?t=" + view.share_token;
    if (!extra.empty()) {
      text += "&amp;";
      text += extra;
    }
    return text;
  }

  void card(std::string& out, const ListedFile& file, std::string_view shown_name) const {
    const std::string href = file_address(file.raw_path) + query();
    std::string open;
    // Only a type that can be shown in place gets a second link; otherwise `open` stays empty and
    // its slot adds nothing to the card.
    if (shown_in_place(content_type_of(last_level(file.raw_path)))) {
      open = fill_template(open_part, {{"href", href + "&amp;open=1"}, {"open", texts.open}});
    }
    std::string incomplete;
    // The set is looked up by the bytes on disk, not by the shown path, in which two different
    // names can look the same after replacement.
    if (view.incomplete.contains(file.raw_path)) {
      incomplete = fill_template(incomplete_part, {{"incomplete", texts.incomplete}});
    }
    append_filled(out, card_part,
                  {
                      {"name", html_escape(file.path)},
                      {"size", std::to_string(file.size)},
                      {"href", href},
                      {"download_name", html_escape(last_level(file.path))},
                      {"kind", file_kind(file.path)},
                      {"shown_name", html_escape(shown_name)},
                      {"dir", texts.direction},
                      {"size_text", size_text(file.size, view.language)},
                      {"incomplete", incomplete},
                      {"download", texts.download},
                      {"open", open},
                  });
  }

  std::string crumbs() const {
    if (view.folder.empty()) return {};
    return fill_template(part("crumbs"), {{"root_href", "/" + query()},
                                          {"all_files", texts.all_files},
                                          {"folder", html_escape(lossy_utf8(view.folder))}});
  }

  std::string tools() const {
    return fill_template(part("tools"), {{"zip_href", folder_address(view.folder) + query("zip=1")},
                                         {"download_all", texts.download_all},
                                         {"filter", texts.filter},
                                         {"sort_by_name", texts.sort_by_name},
                                         {"sort_by_size", texts.sort_by_size}});
  }

  // Files under the folder of their own parent, the folder's own files first, then each
  // sub-folder in name order. The cards are written straight into the page, which may be large.
  void groups(std::string& out) const {
    // The map's order does the grouping: a folder's own path is a prefix of the paths below it and
    // so sorts first, as "a" comes before "a/b" and "a/c". The pointers refer to view.files, which
    // stays unchanged while the page is written.
    std::map<std::string, std::vector<const ListedFile*>> by_folder;
    for (const ListedFile& file : view.files)
      by_folder[std::string(parent_of(file.raw_path))].push_back(&file);
    int index = 0;
    for (const auto& [folder, files] : by_folder) {
      const bool own = folder == view.folder;
      const auto [before, after] = split_at_slot(part(own ? "files" : "folder"), "cards");
      // Sub-folders are numbered from 1; the folder's own group takes no number, so the count does
      // not depend on whether it has files.
      const std::string number = own ? std::string() : std::to_string(++index);
      const std::string href = own ? std::string() : folder_address(folder) + query();
      const std::string name = own ? std::string() : html_escape(lossy_utf8(folder));
      append_filled(out, before, {{"index", number}, {"href", href}, {"folder", name}});
      // The last level is enough here, as the group's heading already names the folder.
      for (const ListedFile* file : files) card(out, *file, last_level(file->path));
      append_filled(out, after, {});
    }
  }

  void content(std::string& out) const {
    // An empty folder gets a message in place of the tools, so no zip of nothing is offered. The
    // report below does not depend on this and is added in both cases.
    if (view.files.empty()) {
      append_filled(out, part("empty"), {{"empty_folder", texts.empty_folder}});
    } else {
      out += tools();
      groups(out);
    }
    if (view.report) {
      const auto [before, after] = split_at_slot(part("report"), "cards");
      append_filled(out, before, {{"report", texts.report}});
      // Shown with its whole path, since no folder heading stands above it.
      card(out, *view.report, view.report->path);
      append_filled(out, after, {});
    }
  }

  std::string page() const {
    const PageLanguage other = other_language(view.language);
    const auto [before, after] = split_at_slot(part("page"), "content");
    // Leads to the same folder in the other language, so switching does not send the reader back
    // to the root.
    const std::string switch_href =
        folder_address(view.folder) + query("lang=" + std::string(language_code(other)));
    const std::string crumb_text = crumbs();
    const std::string count = count_text(view.files.size(), view.language);
    // One list serves both halves of the page, before and after the content. The computed strings
    // above are named variables so that they are still alive when the second half is filled.
    const std::initializer_list<TemplateSlot> slots = {
        {"lang", language_code(view.language)},
        {"dir", texts.direction},
        {"style", phone_page_file("style.css")},
        {"icons", phone_page_file("icons.svg")},
        {"heading", texts.heading},
        {"switch_href", switch_href},
        {"other_lang", language_code(other)},
        {"other_language", texts.other_language},
        {"subtitle", texts.subtitle},
        {"crumbs", crumb_text},
        {"count", count},
        {"script", phone_page_file("listing.js")},
    };
    std::string out;
    // An estimate that avoids repeated copying while a long page grows: 2048 bytes for the short
    // slots and 600 per card for its values, with one card more for the report. A longer page
    // still comes out right.
    out.reserve(part("page").size() + phone_page_file("style.css").size() +
                phone_page_file("icons.svg").size() + phone_page_file("listing.js").size() + 2048 +
                (view.files.size() + 1) * (card_part.size() + 600));
    append_filled(out, before, slots);
    content(out);
    append_filled(out, after, slots);
    return out;
  }
};

}  // namespace

std::string listing_page(const ListingView& view) {
  return PageWriter{view, page_texts(view.language)}.page();
}

std::string_view listing_page_security_policy() {
  // Kept in a static because a view of it is returned. The hashes must belong to exactly the style
  // and script text that page() puts inline, or the browser refuses to apply them.
  static const std::string policy =
      "default-src 'none'; style-src '" + std::string(phone_page_hashes::kStyle) + "'; script-src '" +
      std::string(phone_page_hashes::kListingScript) +
      "'; img-src 'none'; font-src 'self'; base-uri 'none'; form-action 'none'; "
      "frame-ancestors 'none'";
  return policy;
}

// Encodes level by level, so that the slashes between levels stay separators: "docs/a.txt" becomes
// "/docs/a.txt". An empty path gives "/".
std::string file_address(std::string_view raw_path) {
  std::string address = "/";
  std::size_t start = 0;
  while (true) {
    const auto slash = raw_path.find('/', start);
    address +=
        percent_encode(raw_path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return address;
    address += '/';
    start = slash + 1;
  }
}

std::string folder_address(std::string_view raw_folder) {
  // The root is handled apart, as the general form would give it two slashes.
  return raw_folder.empty() ? std::string("/") : file_address(raw_folder) + "/";
}

std::string_view file_kind(std::string_view relative_path) {
  // Each kind with its extensions, blank-separated.
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"video", "mp4 m4v mkv mov avi webm wmv flv mpg mpeg ts 3gp"},
      {"audio", "mp3 m4a aac ogg oga opus wav flac wma amr"},
      {"image", "jpg jpeg png gif webp bmp svg heic heif tif tiff ico"},
      {"text", "txt md json csv log srt vtt xml html htm ini"},
      {"pdf", "pdf"},
      {"archive", "zip rar 7z tar gz tgz bz2 xz zst apk iso"},
  };
  const std::string extension = extension_of(relative_path);
  if (extension.empty()) return "other";
  for (const auto& [kind, extensions] : kTable) {
    for (std::size_t at = 0; at < extensions.size();) {
      // The last word has no blank after it, so the end of the list stands in for one. In "zip rar
      // 7z" the words start at 0, 4 and 8; after the last, `at` is 11, past the size of 10, and
      // the loop ends.
      const auto blank = std::min(extensions.find(' ', at), extensions.size());
      // Whole words are compared, so "mp" does not match "mp4".
      if (extensions.substr(at, blank - at) == extension) return kind;
      at = blank + 1;
    }
  }
  return "other";
}

// Makes text fit for element content and for attributes in double quotation marks; an apostrophe
// passes unchanged, so the templates must not put such a value between single ones. Text must go
// through once only: a second pass would turn "&lt;" into "&amp;lt;".
std::string html_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace zelvan
