#include "extractor/name_sanitizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvan {
namespace {

using Levels = std::vector<std::string>;

TEST(SanitizeName, GivesSafePortableLevels) {
  const struct {
    const char* why;
    std::string name;
    Levels levels;
  } cases[] = {
      {"plain name", "report.pdf", {"report.pdf"}},
      {"both separators make folders", "a/b\\c.txt", {"a", "b", "c.txt"}},
      {"climbing out is dropped", "../../etc/passwd", {"etc", "passwd"}},
      {"absolute path becomes relative", "/etc/shadow", {"etc", "shadow"}},
      {"dot levels and empty levels vanish", "./a//./b/..\\c", {"a", "b", "c"}},
      {"'...' loses its dots and vanishes", ".../x", {"x"}},
      {"refused characters become _", "a:b?.txt", {"a_b_.txt"}},
      {"all nine refused characters (separators split)", "*\"<>|x", {"_____x"}},
      {"a control character is replaced before trimming", "\tname", {"_name"}},
      {"leading blanks are trimmed", "   name", {"name"}},
      {"Unicode white space is trimmed", "\xE3\x80\x80name\xC2\xA0", {"name"}},
      {"trailing dots and blanks go", "report.pdf.. ", {"report.pdf"}},
      {"a NUL is a control character", std::string("a\0b", 3), {"a_b"}},
      {"DEL is kept", "a\x7F", {"a\x7F"}},
      {"Persian name untouched", "پوشه/گزارش.pdf", {"پوشه", "گزارش.pdf"}},
      {"only blanks and dots", " . .. ", {}},
      {"only separators", "/\\/", {}},
      {"reserved name with extension", "CON.txt", {"_CON.txt"}},
      {"reserved name in lower case", "con", {"_con"}},
      {"reserved stem before the first dot", "Com1.tar.gz", {"_Com1.tar.gz"}},
      {"reserved name as a folder level", "nul/aux.log", {"_nul", "_aux.log"}},
      {"reserved after trailing-dot removal", "LPT9. .", {"_LPT9"}},
      {"COM10 is not reserved", "COM10.txt", {"COM10.txt"}},
      {"COM0 is not reserved", "com0", {"com0"}},
      {"reserved name after the first dot does not count", "a.CON", {"a.CON"}},
      {"dotless i and long s do not upper-case into a reserved name", "\xC4\xB1\xC5\xBF", {"\xC4\xB1\xC5\xBF"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_name(c.name), c.levels) << c.why;
}

TEST(ReservedDeviceName, CoversTheTwentyTwoNamesAndNoOthers) {
  std::vector<std::string> reserved = {"CON", "PRN", "AUX", "NUL"};
  for (char digit = '1'; digit <= '9'; ++digit) {
    reserved.push_back(std::string("COM") + digit);
    reserved.push_back(std::string("lpt") + digit);
  }
  for (const auto& name : reserved) EXPECT_TRUE(is_reserved_device_name(name + ".x")) << name;
  for (const char* name : {"COM", "LPT0", "CONSOLE", "NUL1", "AU", ".CON", "C0N"}) {
    EXPECT_FALSE(is_reserved_device_name(name)) << name;
  }
}

}  // namespace
}  // namespace zelvan
