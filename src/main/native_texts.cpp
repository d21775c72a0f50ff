#include "main/native_texts.h"

namespace zelvan {

namespace {

constexpr NativeTexts kEnglish{
    .open_recordings_title = "Open File",
    .choose_folder_title = "Select Folder",
    .open_button = "_Open",
    .select_button = "_Select",
    .cancel_button = "_Cancel",
    .ok_button = "_OK",
    .recordings_filter = "MPEG-TS",
    .all_files_filter = "All files",
    .run_complete = "Extraction complete",
    .run_stopped = "Extraction stopped",
    .run_failed = "Extraction failed",
    .message_title = "Zelvan Extractor",
};

constexpr NativeTexts kPersian{
    .open_recordings_title = "باز کردن فایل",
    .choose_folder_title = "انتخاب پوشه",
    .open_button = "باز کردن",
    .select_button = "انتخاب",
    .cancel_button = "لغو",
    .ok_button = "تأیید",
    .recordings_filter = "MPEG-TS",
    .all_files_filter = "همه فایل\u200cها",
    .run_complete = "استخراج کامل شد",
    .run_stopped = "استخراج متوقف شد",
    .run_failed = "استخراج ناموفق بود",
    .message_title = "استخراج فایل\u200cهای زلوان",
};

}  // namespace

UiLanguage ui_language_from_code(std::string_view code) {
  return code == "en" ? UiLanguage::english : UiLanguage::persian;
}

const NativeTexts& native_texts(UiLanguage language) {
  return language == UiLanguage::english ? kEnglish : kPersian;
}

std::string persian_digits(std::string_view text) {
  std::string out;
  // An ASCII digit grows from one byte to two, so twice the input length is enough for any text.
  out.reserve(text.size() * 2);
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      // U+06F0 + d in UTF-8: 0xDB 0xB0 + d
      out += static_cast<char>(0xDB);
      // For '7' the second byte is 0xB0 + 7 = 0xB7, and 0xDB 0xB7 is U+06F7.
      out += static_cast<char>(0xB0 + (c - '0'));
    } else {
      // Bytes of multi-byte UTF-8 characters are 0x80 or above, so none is mistaken for a digit.
      out += c;
    }
  }
  return out;
}

std::string file_count_text(UiLanguage language, uint64_t files, uint64_t incomplete) {
  if (language == UiLanguage::english) {
    // Only 1 takes the singular: 0 gives "0 files".
    std::string text = std::to_string(files) + (files == 1 ? " file" : " files");
    if (incomplete > 0) text += ", " + std::to_string(incomplete) + " incomplete";
    return text;
  }
  std::string text = persian_digits(std::to_string(files)) + " فایل";
  if (incomplete > 0) text += "، " + persian_digits(std::to_string(incomplete)) + " ناقص";
  return text;
}

}  // namespace zelvan
