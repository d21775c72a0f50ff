// The language of the pages a phone sees, and their texts in Persian and English.
//
// The share speaks the language the window spoke when it started (Persian unless English was
// chosen); a phone may switch, and its browser remembers the choice (share_handler.h).
#pragma once

#include <optional>
#include <string_view>

namespace zelvan {

enum class PageLanguage { kPersian, kEnglish };

// "fa" or "en"; nullopt for anything else.
std::optional<PageLanguage> page_language_from_code(std::string_view code);
std::string_view language_code(PageLanguage language);

struct PageTexts {
  std::string_view direction;   // "rtl" or "ltr"
  std::string_view heading;     // the product name and the word for media
  std::string_view subtitle;    // local sharing
  std::string_view count_one;   // after "1"
  std::string_view count_many;  // after any other count
  std::string_view download;
  std::string_view open;
  std::string_view download_all;
  std::string_view empty_folder;
  std::string_view filter;  // the filter box's hint
  std::string_view sort_by_name;
  std::string_view sort_by_size;
  std::string_view incomplete;
  std::string_view report;
  std::string_view all_files;       // the way back from a folder to the whole share
  std::string_view other_language;  // the switch's text, in the other language
  std::string_view refused;         // the heading of the refusal of an address without its code
  std::string_view needs_code;      // what to do then
};

const PageTexts& page_texts(PageLanguage language);

inline PageLanguage other_language(PageLanguage language) {
  return language == PageLanguage::kPersian ? PageLanguage::kEnglish : PageLanguage::kPersian;
}

}  // namespace zelvan
