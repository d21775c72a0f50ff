/*
 * Checks how a name of arbitrary bytes becomes a list of folder levels that ends with the file's
 * own name, or an empty list when nothing usable is left. Tables of fixed cases pin down single
 * rules and the shortening of long levels. A random test then checks that the rules hold together
 * and that a second pass changes nothing; it joins the levels again first, so the joined path must
 * also split back into the same levels. Reserved device names are tested both through
 * sanitize_name and directly.
 */
#include "extractor/name_sanitizer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/utf8_text.h"
#include "extractor/output_naming.h"
#include "extractor/text_encodings.h"

namespace zelvan {
namespace {

using Levels = std::vector<std::string>;

// Several cases depend on the order of the steps. A tab becomes its visible picture before
// trimming, so it survives at the start of a name. Reserved names are looked for after trimming:
// "LPT9. ." first becomes "LPT9" and then "_LPT9". Trimming goes on until neither a dot nor white
// space is left at the end, as removing one can bare the other.
TEST(SanitizeName, GivesSafePortableLevels) {
  const struct {
    const char* why;
    std::string name;
    // An empty list means that no level of the name was usable.
    Levels levels;
  } cases[] = {
      {"plain name", "report.pdf", {"report.pdf"}},
      {"both separators make folders", "a/b\\c.txt", {"a", "b", "c.txt"}},
      {"climbing out is dropped", "../../etc/passwd", {"etc", "passwd"}},
      {"absolute path becomes relative", "/etc/shadow", {"etc", "shadow"}},
      {"dot levels and empty levels vanish", "./a//./b/..\\c", {"a", "b", "c"}},
      {"'...' loses its dots and vanishes", ".../x", {"x"}},
      // Full-width look-alikes: the name reads the same and is the same on every disk.
      {"refused characters become their look-alikes", "a:b?.txt", {"a\uFF1Ab\uFF1F.txt"}},
      {"all nine refused characters (separators split)", "*\"<>|x", {"\uFF0A\uFF02\uFF1C\uFF1E\uFF5Cx"}},
      {"a control character becomes its picture, before trimming", "\tname", {"\u2409name"}},
      {"leading blanks are trimmed", "   name", {"name"}},
      {"Unicode white space is trimmed", "\xE3\x80\x80name\xC2\xA0", {"name"}},
      {"trailing dots and blanks go", "report.pdf.. ", {"report.pdf"}},
      {"a NUL is a control character", std::string("a\0b", 3), {"a\u2400b"}},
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
      {"dots around white space: none is left at either end", "\x2E\xC2\xA0\x2E", {}},
      {"white space bared by a trailing dot goes too", "a\xE3\x80\x80.", {"a"}},
      {"dotless i and long s do not upper-case into a reserved name",
       "\xC4\xB1\xC5\xBF",
       {"\xC4\xB1\xC5\xBF"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_name(c.name), c.levels) << c.why;
}

TEST(SanitizeName, ShortensLevelsTooLongForAFileSystem) {
  const std::string persian = "\xD9\xBE";  // پ, two bytes
  // The count is in pieces, not bytes: 200 times the two-byte letter gives 400 bytes.
  auto repeat = [](const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
  };
  const struct {
    const char* why;
    std::string level;
    // A shortened level is stem, "~", eight characters of fingerprint and extension. Without an
    // extension that is 234 + 1 + 8 = 243 bytes; with ".pdf" the stem gives up four bytes, so 230
    // + 9 + 4 is 243 again. Where the cut would leave a blank at the end of the stem, the blank
    // goes too and 233 remain. An extension of 41 bytes with its dot is not kept.
    size_t stem_bytes;  // of the original kept before "~" and the fingerprint
    std::string extension;
  } cases[] = {
      {"ASCII, no extension", std::string(300, 'a'), 234, ""},
      {"Persian: the cut falls between characters", repeat(persian, 200) + ".pdf", 230, ".pdf"},
      {"a long extension is cut like the rest", std::string(250, 'b') + "." + std::string(40, 'x'), 234, ""},
      {"blanks at the cut are dropped", std::string(233, 'c') + "   " + std::string(20, 'd'), 233, ""},
  };
  for (const auto& c : cases) {
    // The extra folder shows that the limit applies to each level and not to the whole path.
    const auto levels = sanitize_name("folder/" + c.level);
    ASSERT_EQ(levels.size(), 2u) << c.why;
    const std::string& shortened = levels[1];
    EXPECT_LE(shortened.size(), kMaxLevelBytes) << c.why;
    EXPECT_EQ(shortened.substr(0, c.stem_bytes), c.level.substr(0, c.stem_bytes)) << c.why;
    EXPECT_EQ(shortened.substr(c.stem_bytes, 1), "~") << c.why;
    // Skips the "~" and the eight fingerprint characters; what follows must be the extension and
    // nothing else.
    EXPECT_EQ(shortened.substr(c.stem_bytes + 9), c.extension) << c.why;
  }

  // Long titles that differ only at their end stay apart, and the same title always gives the
  // same name, so that a repeat of it is still recognised.
  const std::string title = std::string(300, 't');
  // Both titles keep the same run of t and the same ".mp4", so only the fingerprint can tell them
  // apart. It must therefore depend on the part that was cut away.
  const auto first = sanitize_name(title + " 1.mp4");
  EXPECT_NE(first, sanitize_name(title + " 2.mp4"));
  EXPECT_EQ(first, sanitize_name(title + " 1.mp4"));
  // A level that fits is left as it is; folder levels are shortened too.
  EXPECT_EQ(sanitize_name(std::string(kMaxLevelBytes, 'e')), Levels{std::string(kMaxLevelBytes, 'e')});
  EXPECT_LE(sanitize_name(std::string(400, 'f') + "/x")[0].size(), kMaxLevelBytes);
  // A reserved name's "_" still fits.
  for (const std::string& name : {"CON." + std::string(239, 'a'), "aux." + std::string(400, 'b') + ".txt"}) {
    // The first name is 4 + 239 = 243 bytes long, so the added "_" would make it 244; the second
    // is 408 bytes and needs shortening in any case.
    const auto levels = sanitize_name(name);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0][0], '_') << name.substr(0, 4);
    EXPECT_LE(levels[0].size(), kMaxLevelBytes) << name.substr(0, 4);
  }
}

// Whatever the bytes, each level obeys the rules, and a sanitised path sanitised again stays as
// it is. Names are drawn from pieces that sit at the edges of the rules.
TEST(SanitizeName, KeepsItsRulesAndChangesNothingTheSecondTime) {
  // The broken pieces "\xFF" and "\xE3\x80" test the repair of invalid UTF-8; the second is the
  // beginning of the ideographic space. Three of the 120-byte pieces exceed the length limit, and
  // the run of 60 dots lets a cut fall among characters that must then be trimmed.
  const std::vector<std::string> pieces = {".",
                                           "..",
                                           " ",
                                           "\xC2\xA0",
                                           "\xE3\x80\x80",
                                           "\xE2\x80\xA8",
                                           "\t",
                                           "\n",
                                           "/",
                                           "\\",
                                           ":",
                                           "~",
                                           "a",
                                           "CON",
                                           "com1",
                                           "\xD9\xBE",
                                           "\xFF",
                                           "\xE3\x80",
                                           std::string(1, '\0'),
                                           std::string(120, 'x'),
                                           std::string(60, '.'),
                                           ".txt"};
  // A fixed seed, so that a failing round comes back on the next run.
  std::mt19937 random(14);
  for (int round = 0; round < 20000; ++round) {
    std::string name;
    // From 0 to 11 pieces, so the empty name occurs too.
    const size_t count = random() % 12;
    for (size_t i = 0; i < count; ++i) name += pieces[random() % pieces.size()];
    // In about a quarter of the rounds one byte in eight is overwritten, which brings in values
    // that no piece contains and breaks characters in the middle.
    if (random() % 4 == 0) {
      for (char& c : name) {
        if (random() % 8 == 0) c = static_cast<char>(random());
      }
    }
    const Levels levels = sanitize_name(name);
    for (const std::string& level : levels) {
      ASSERT_TRUE(is_valid_utf8(level)) << name;
      ASSERT_FALSE(level.empty() || level == "." || level == "..") << name;
      ASSERT_LE(level.size(), kMaxLevelBytes + 1) << name;  // + 1: a reserved name's "_"
      ASSERT_EQ(trim_white_space(level), level) << name;
      ASSERT_NE(level.back(), '.') << name;
      // The length 10 is needed to include the 00 at the end of the set, which a plain literal
      // would lose.
      ASSERT_EQ(level.find_first_of(std::string("/\\:*?\"<>|\0", 10)), std::string::npos) << name;
      ASSERT_FALSE(is_reserved_device_name(level)) << name;
    }
    // Names made only of blanks, dots or separators leave no levels, and there is then no path to
    // check.
    if (!levels.empty()) {
      ASSERT_TRUE(stays_inside(levels)) << name;
    }
    // A repair must not call for another one: "_CON" is no longer reserved, a look-alike is not a
    // refused character, and a shortened level fits.
    ASSERT_EQ(sanitize_name(join_levels(levels)), levels) << name;
  }
}

TEST(ReservedDeviceName, CoversTheTwentyTwoNamesAndNoOthers) {
  std::vector<std::string> reserved = {"CON", "PRN", "AUX", "NUL"};
  // Four names and nine digits for each of COM and LPT make the twenty-two. The lower-case "lpt"
  // shows that case does not matter.
  for (char digit = '1'; digit <= '9'; ++digit) {
    reserved.push_back(std::string("COM") + digit);
    reserved.push_back(std::string("lpt") + digit);
  }
  // The ".x" shows that only the part before the first dot is compared.
  for (const auto& name : reserved) EXPECT_TRUE(is_reserved_device_name(name + ".x")) << name;
  // Near misses: no digit, the digit 0, longer words, a cut name, a leading dot that leaves
  // nothing before it, and a zero in place of the letter O.
  for (const char* name : {"COM", "LPT0", "CONSOLE", "NUL1", "AU", ".CON", "C0N"}) {
    EXPECT_FALSE(is_reserved_device_name(name)) << name;
  }
}

}  // namespace
}  // namespace zelvan
