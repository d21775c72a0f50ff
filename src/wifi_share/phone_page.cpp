/*
 * Serves the files bundled as a GLib resource and fills the HTML templates among them. A page
 * takes a file's text, cuts a part out of it and replaces the part's slots; the fonts go out as
 * complete answers. File texts and parts are views into the bundled bytes, not copies, while
 * filled text is a new string. A missing file, part or slot value throws, but a missing font gives
 * nullopt.
 */
#include "wifi_share/phone_page.h"

#include <gio/gio.h>

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <stdexcept>

extern "C" GResource* zelvan_phone_page_get_resource(void);

namespace zelvan {
namespace {

constexpr std::string_view kPrefix = "/media/zelvan/share/page/";

// The bundle's files, looked up once each; the bytes stay until the program ends.
struct FileCache {
  // Guards the map, since a first lookup inserts into it.
  std::mutex lock;
  // std::less<> lets find take a string_view without building a string for it.
  std::map<std::string, GBytes*, std::less<>> files;  // null: not in the bundle
};

// The bytes of a bundled file, or nullopt when the bundle has no such file.
std::optional<std::string_view> bundled_file(std::string_view name) {
  // Never deleted, so views handed out earlier stay valid even while the program's static objects
  // are being destroyed.
  static FileCache* cache = new FileCache;
  std::lock_guard hold(cache->lock);
  auto found = cache->files.find(name);
  if (found == cache->files.end()) {
    const std::string path = std::string(kPrefix) + std::string(name);
    GBytes* bytes = g_resource_lookup_data(zelvan_phone_page_get_resource(), path.c_str(),
                                           G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    // The map keeps the reference that the lookup returned and never releases it; that is what
    // lets a view outlive the lock.
    found = cache->files.emplace(std::string(name), bytes).first;  // null is kept as well
  }
  if (found->second == nullptr) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(found->second, &size));
  return std::string_view(data, size);
}

}  // namespace

std::string_view phone_page_file(std::string_view name) {
  if (auto file = bundled_file(name)) return *file;
  throw std::logic_error("the phone page has no file " + std::string(name));
}

std::optional<ShareAnswer> page_font_answer(std::string_view target) {
  static constexpr std::pair<std::string_view, std::string_view> kFonts[] = {
      {kPageFontTargets[0], "fonts/Vazirmatn-Regular.woff2"},
      {kPageFontTargets[1], "fonts/Vazirmatn-Bold.woff2"},
  };
  for (const auto& [font_target, name] : kFonts) {
    // The whole target is compared, query included, so an added parameter makes it no match.
    if (target != font_target) continue;
    const auto font = bundled_file(name);
    if (!font) return std::nullopt;
    ShareAnswer answer;
    answer.status = 200;
    answer.headers = {{"Content-Type", "font/woff2"},
                      {"Cache-Control", "public, max-age=31536000, immutable"},
                      {"X-Content-Type-Options", "nosniff"}};
    answer.body = std::string(*font);
    return answer;
  }
  return std::nullopt;
}

std::string_view template_part(std::string_view file_text, std::string_view name) {
  const std::string marker = "<!-- part " + std::string(name) + " -->\n";
  // A marker counts only at the start of the text or of a line. The search includes the line feed
  // before it, which is why the next step skips one byte more in that case.
  std::size_t start = file_text.starts_with(marker) ? 0 : file_text.find("\n" + marker);
  if (start == std::string_view::npos) throw std::logic_error("no template part " + std::string(name));
  start += file_text.starts_with(marker) ? marker.size() : marker.size() + 1;
  // From the line feed that ends the marker, so that an empty part ends at once.
  std::size_t end = file_text.find("\n<!-- part ", start - 1);
  // The part keeps its last line feed. For an empty part "a" at the start of a text, `start` is 16
  // and the search from 15 finds that same line feed, so `end` is 16 and the result is empty.
  end = end == std::string_view::npos ? file_text.size() : end + 1;
  return file_text.substr(start, end - start);
}

std::string fill_template(std::string_view part, std::initializer_list<TemplateSlot> slots) {
  std::string filled;
  filled.reserve(part.size() + 256);
  append_filled(filled, part, slots);
  return filled;
}

// Copies the text between slots and the values in turn, moving `at` past each "}}" in `part`;
// values go only to `filled`, so braces in them are not read again. A "{{" without a "}}" ends the
// loop and is copied as plain text. When a slot is missing, `filled` already holds the text before
// it.
void append_filled(std::string& filled, std::string_view part, std::initializer_list<TemplateSlot> slots) {
  std::size_t at = 0;
  while (true) {
    const auto open = part.find("{{", at);
    if (open == std::string_view::npos) break;
    const auto close = part.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    filled.append(part.substr(at, open - at));
    const std::string_view name = part.substr(open + 2, close - open - 2);
    const TemplateSlot* slot = nullptr;
    for (const TemplateSlot& candidate : slots) {
      // The search goes on after a match, so the last of two slots with the same name wins.
      if (candidate.name == name) slot = &candidate;
    }
    if (slot == nullptr) throw std::logic_error("template slot without a value: " + std::string(name));
    filled.append(slot->value);
    at = close + 2;
  }
  filled.append(part.substr(at));
}

// Cuts at the first such slot; a later one of the same name stays in the second view as
// "{{name}}". Both views point into `part` and live no longer than its text.
std::pair<std::string_view, std::string_view> split_at_slot(std::string_view part, std::string_view name) {
  const std::string mark = "{{" + std::string(name) + "}}";
  const auto at = part.find(mark);
  if (at == std::string_view::npos)
    throw std::logic_error("template part without the slot " + std::string(name));
  return {part.substr(0, at), part.substr(at + mark.size())};
}

}  // namespace zelvan
