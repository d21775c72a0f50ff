// The window's own texts (dialogs, buttons, the desktop notification) in the page's language.
//
// The page says which language it shows (PageBridge hears it from the bridge script), and every
// native dialog opened afterwards speaks it. GTK's own labels ("_Open", "_Cancel", "OK") come
// from the system's locale, not the page's, so each button is named here explicitly.
//
// Persian texts keep the zero-width non-joiner where the spelling puts it (فایل‌ها) and write
// numbers in Persian digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvan {

enum class UiLanguage { persian, english };

// The page's rule: English only for exactly "en", Persian for anything else.
UiLanguage ui_language_from_code(std::string_view code);

struct NativeTexts {
  const char* open_recordings_title;
  const char* choose_folder_title;
  const char* open_button;
  const char* select_button;
  const char* cancel_button;
  const char* ok_button;
  const char* recordings_filter;
  const char* all_files_filter;
  const char* run_complete;
  const char* run_stopped;
  const char* run_failed;
  // The title of the program's message dialogs (a dialog without one reads as nameless).
  const char* message_title;
};

const NativeTexts& native_texts(UiLanguage language);

// ASCII digits as Persian ones (U+06F0 to U+06F9); everything else as it is.
std::string persian_digits(std::string_view text);

// "12 files" or "12 files, 3 incomplete"; "۱۲ فایل، ۳ ناقص" in Persian.
std::string file_count_text(UiLanguage language, uint64_t files, uint64_t incomplete);

}  // namespace zelvan
