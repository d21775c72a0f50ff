// Numbers and sizes as the phone's pages write them, in the page's language, exactly as the
// window writes them (ui/format.js): Persian digits, the Persian decimal separator "٫" and Persian
// unit names in Persian ("۵۹۰ بایت", "۱٫۵ کیلوبایت"), Latin ones in English ("590 B", "1.5 kB").
//
// Sizes are decimal (1 kB = 1000 bytes), as the desktop's file manager counts them, so that a file
// shows the same size on the phone, in the window and in the folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wifi_share/page_language.h"

namespace zelvan {

// `text` with its Latin digits, and a "." between two digits, in the script of `language`.
std::string local_digits(PageLanguage language, std::string_view text);

// One decimal above 999 bytes, in the largest unit up to TB that keeps the number below 1000 once
// rounded; rounded as JavaScript's toFixed rounds the double-precision quotient (a tie goes up).
std::string size_text(uint64_t size, PageLanguage language);

// "4 files available", "1 file available", "۴ فایل در دسترس".
std::string count_text(std::size_t count, PageLanguage language);

}  // namespace zelvan
