// Digits and sizes on the phone's pages, held to the window's own table of size texts.
#include "wifi_share/page_format.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace zelvan {
namespace {

TEST(PageFormat, SizeTextsAreTheWindowsOwn) {
  // A row holds the byte count, the English text, the Persian text and a note for the failure
  // message, in that order; the loop below reads them by index.
  std::ifstream file(std::string(ZELVAN_SOURCE_DIR) + "/tests/ui/size_text_cases.json");
  ASSERT_TRUE(file) << "the shared table of size texts";
  const auto table = nlohmann::json::parse(file);
  // A floor on the number of rows: without it an empty table, or one lacking "cases", would let
  // the loop pass with nothing compared.
  ASSERT_GE(table["cases"].size(), 10U);
  for (const auto& row : table["cases"]) {
    const auto bytes = row[0].get<uint64_t>();
    SCOPED_TRACE(row[3].get<std::string>());
    EXPECT_EQ(size_text(bytes, PageLanguage::kEnglish), row[1].get<std::string>()) << bytes;
    EXPECT_EQ(size_text(bytes, PageLanguage::kPersian), row[2].get<std::string>()) << bytes;
  }
}

TEST(PageFormat, DigitsFollowThePageLanguage) {
  struct Case {
    const char* text;
    const char* persian;
    const char* reason;
  } cases[] = {
      {"0123456789", "۰۱۲۳۴۵۶۷۸۹", "every digit"},
      {"1.5", "۱٫۵", "a decimal point between digits"},
      {"v.1 a.b 2.", "v.۱ a.b ۲.", "a point not between two digits stays"},
      {"", "", "empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_digits(PageLanguage::kPersian, c.text), c.persian) << c.reason;
    // English must hand each text back unchanged, so the same rows test both languages.
    EXPECT_EQ(local_digits(PageLanguage::kEnglish, c.text), c.text) << c.reason;
  }
  EXPECT_EQ(count_text(12, PageLanguage::kPersian), "۱۲ فایل در دسترس");
  // The singular form belongs to one file; zero takes the plural, as the next line shows.
  EXPECT_EQ(count_text(1, PageLanguage::kEnglish), "1 file available");
  EXPECT_EQ(count_text(0, PageLanguage::kEnglish), "0 files available");
}

}  // namespace
}  // namespace zelvan
