/*
 * Maps the two page languages to and from their codes and holds the pages' texts in each. Each
 * text table is built once, on the first call of page_texts, and handed out by reference, so
 * callers share it.
 */
#include "wifi_share/page_language.h"

namespace zelvan {

// The match is exact and case-sensitive: "EN" or "fa-IR" gives nullopt, which leaves the fallback
// to the caller.
std::optional<PageLanguage> page_language_from_code(std::string_view code) {
  if (code == "fa") return PageLanguage::kPersian;
  if (code == "en") return PageLanguage::kEnglish;
  return std::nullopt;
}

// The inverse of page_language_from_code: a code made here reads back as the same language.
std::string_view language_code(PageLanguage language) {
  return language == PageLanguage::kPersian ? "fa" : "en";
}

// The views point at string literals, so they stay valid until the program ends. The count texts
// begin with a space because count_text puts them straight after the number.
const PageTexts& page_texts(PageLanguage language) {
  // Persian words joined by a zero-width non-joiner (U+200C) are written with it, as the window's
  // own texts are.
  static const PageTexts kPersian{
      .direction = "rtl",
      .heading = "زلوان مدیا",
      .subtitle = "اشتراک\u200cگذاری محلی",
      .count_one = " فایل در دسترس",
      .count_many = " فایل در دسترس",
      .download = "دانلود",
      .open = "باز کردن",
      .download_all = "دانلود همه (zip)",
      .empty_folder = "پوشه خالی است",
      .filter = "جستجو در نام فایل\u200cها",
      .sort_by_name = "مرتب\u200cسازی با نام",
      .sort_by_size = "مرتب\u200cسازی با حجم",
      .incomplete = "ناقص",
      .report = "گزارش استخراج",
      .all_files = "همه فایل\u200cها",
      .other_language = "English",
      .refused = "دسترسی ممکن نیست",
      .needs_code = "این نشانی به کد داخل کد QR نیاز دارد. کد QR را دوباره روی رایانه اسکن کنید.",
  };
  static const PageTexts kEnglish{
      .direction = "ltr",
      .heading = "Zelvan Media",
      .subtitle = "Local sharing",
      .count_one = " file available",
      .count_many = " files available",
      .download = "Download",
      .open = "Open",
      .download_all = "Download all (zip)",
      .empty_folder = "The folder is empty",
      .filter = "Filter by name",
      .sort_by_name = "Sort by name",
      .sort_by_size = "Sort by size",
      .incomplete = "incomplete",
      .report = "Extraction report",
      .all_files = "All files",
      .other_language = "فارسی",
      .refused = "No access",
      .needs_code = "This address needs the code in the QR code. Scan the QR code again on the computer.",
  };
  return language == PageLanguage::kPersian ? kPersian : kEnglish;
}

}  // namespace zelvan
