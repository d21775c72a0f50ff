/*
 * Checks how the raw bytes of a record's name become one UTF-8 string. The first test runs
 * decode_record_name as a whole: a byte order mark can settle the encoding, and otherwise the
 * bytes are split at 00 and the readings of the pieces compete by score. The later tests take the
 * parts separately: the score, the two UTF-16 decoders, the windows-1256 table and the white space
 * rule. A failure there often explains one in the first test.
 */
#include "extractor/name_decoding.h"

#include <gtest/gtest.h>

#include <string>

#include "extractor/text_encodings.h"
#include "record_test_helpers.h"

namespace zelvan {
namespace {

using test::as_bytes;
using namespace std::string_literals;

// UTF-16 code units of UTF-8 text, written independently of the decoders under test.
std::string utf16(std::u32string_view text, bool big_endian) {
  // Writes the code units in the chosen byte order and adds no byte order mark; the cases put one
  // in front themselves.
  std::string out;
  const auto unit = [&](char32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  };
  for (const char32_t c : text) {
    // Characters above U+FFFF need two units. For U+1F600 the rest after subtracting 0x10000 is
    // 0xF600; its upper bits give 0x3D and its lower ten 0x200, so the units are D83D and DE00.
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

const std::string kBomLE = "\xFF\xFE";
const std::string kBomBE = "\xFE\xFF";
const std::string kFFFD = "\xEF\xBF\xBD";

struct NameCase {
  const char* why;
  // A std::string because names may hold 00 bytes. Such cases need an explicit length or the s
  // suffix, as a plain literal would end at the first 00.
  std::string bytes;
  std::string expected;
};

TEST(DecodeRecordName, PicksTheReadingTheBroadcastMeant) {
  // The scores explain the choices. In "abc", 00, "گزارش" the pieces score 3 and 50, so the
  // Persian one wins; "abc" and "xyz" tie at 3 and the later is taken. For "caf\xE9.txt" the lossy
  // UTF-8 reading gets 7 - 20 = -13, while windows-1256 gets 7 because é counts nothing. For FF FE
  // 41 a single U+FFFD scores -20 and beats two of them with an "A", at -39.
  const NameCase cases[] = {
      {"plain ASCII", "report.pdf", "report.pdf"},
      {"Persian UTF-8", "گزارش سالانه.pdf", "گزارش سالانه.pdf"},
      {"UTF-8 trimmed of Unicode white space (NBSP, ideographic space, tab)",
       "\xC2\xA0\t نامه.txt\xE3\x80\x80", "نامه.txt"},
      {"zero-width non-joiner is not white space", "\xE2\x80\x8Cمی\xE2\x80\x8Cروم",
       "\xE2\x80\x8Cمی\xE2\x80\x8Cروم"},
      {"UTF-16LE after FF FE, padded with two 00 00 units",
       kBomLE + utf16(U"گزارش.pdf", false) + std::string(4, '\0'), "گزارش.pdf"},
      {"UTF-16LE: a last odd byte is ignored", kBomLE + utf16(U"ab.txt", false) + "\x41", "ab.txt"},
      {"UTF-16LE: white space trimmed after the 00 units go",
       kBomLE + utf16(U" سند ", false) + std::string(2, '\0'), "سند"},
      {"UTF-16LE: 00 units before trailing white space stay",
       kBomLE + utf16(U"ab", false) + std::string(2, '\0') + utf16(U" ", false), std::string("ab\0", 3)},
      {"UTF-16LE: lone high surrogate becomes U+FFFD", kBomLE + "\x00\xD8"s + utf16(U"x", false),
       kFFFD + "x"},
      {"UTF-16LE: surrogate pair", kBomLE + utf16(U"\U0001F600.png", false), "\xF0\x9F\x98\x80.png"},
      {"FF FE in a name shorter than 4 bytes is not UTF-16LE: the BOM candidate's dangling byte "
       "is one U+FFFD and beats the two-replacement lossy reading",
       "\xFF\xFE\x41", kFFFD},
      {"pieces split at 00: the Persian piece outscores the ASCII one", std::string("abc\0", 4) + "گزارش",
       "گزارش"},
      {"pieces split at 00: a later piece wins a tie", std::string("abc\0xyz", 7), "xyz"},
      {"empty pieces are dropped", std::string("\0\0abc\0", 6), "abc"},
      {"a name of 00 bytes only is its own piece", std::string("\0\0", 2), std::string("\0\0", 2)},
      {"windows-1256 Persian (invalid as UTF-8)", "\x90\xD2\xC7\xD1\xD4.pdf", "گزارش.pdf"},
      {"windows-1256 beats lossy UTF-8 for a Latin-1 looking byte", "caf\xE9.txt", "café.txt"},
      {"UTF-8 BOM on an invalid piece: the BOM is removed, the bad byte replaced", "\xEF\xBB\xBFسلام\xFF",
       "سلام" + kFFFD},
      {"UTF-16BE after FE FF", kBomBE + utf16(U"سلام", true), "سلام"},
      // The mark is looked at before the split at 00 bytes: an ASCII character in UTF-16BE has
      // a 00 high byte, and splitting there first left only "t" of this name.
      {"UTF-16BE with ASCII in it is not split at its 00 bytes", kBomBE + utf16(U"خبر.txt", true), "خبر.txt"},
      {"UTF-16BE padded with 00 00 units, trimmed",
       kBomBE + utf16(U" notes.txt", true) + std::string(4, '\0'), "notes.txt"},
      {"UTF-16BE surrogate pair", kBomBE + utf16(U"\U0001F600.png", true), "\xF0\x9F\x98\x80.png"},
      {"UTF-16LE BOM candidate in the split path keeps its ASCII out of the pieces",
       std::string("\xFF\xFE\x33\x06\x44\x06", 6), "سل"},
      {"candidates of invalid pieces are not trimmed", " \x80 ", " \xE2\x82\xAC "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_record_name(as_bytes(c.bytes)), c.expected) << c.why;
  }
}

TEST(NameScore, WeighsScriptsAndPunishesDamage) {
  // One damaged character cancels two Arabic letters or twenty ASCII ones, so a reading with
  // damage wins only when it has much more readable text.
  const struct {
    const char* why;
    std::string text;
    // Signed, since damage can bring the sum below zero: three bad characters give -60.
    int32_t score;
  } cases[] = {
      {"printable ASCII +1 each", "a b~", 4},
      {"Arabic block +10 each", "سلام", 40},
      {"Arabic presentation forms +10", "\xEF\xAD\x90\xEF\xB7\xBF", 20},  // U+FB50, U+FDFF
      {"control characters and U+FFFD -20 each", std::string("\0\x1F", 2) + kFFFD, -60},
      {"other characters count nothing (DEL, Latin-1, CJK)", "\x7F\xC3\xA9\xE4\xB8\xAD", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(name_score(c.text), c.score) << c.why;
}

// A unit that breaks a surrogate pair is looked at again and not swallowed. In D800 D83D DE00 the
// first unit becomes U+FFFD, and the second still forms U+1F600 with the third.
TEST(Utf16Decoders, ReplaceLikeTheEncodingStandard) {
  const struct {
    const char* why;
    std::string bytes;
    // The expected text for both byte orders; the big-endian input is made from the same bytes
    // below.
    std::string le;
  } cases[] = {
      {"lone low surrogate", "\x00\xDC\x41\x00"s, kFFFD + "A"},
      {"high surrogate then a non-surrogate: U+FFFD, then that unit", "\x00\xD8\x41\x00"s, kFFFD + "A"},
      {"two high surrogates then a low: one U+FFFD, then the pair", "\x00\xD8\x3D\xD8\x00\xDE"s,
       kFFFD + "\xF0\x9F\x98\x80"},
      {"high surrogate at the end", "\x41\x00\x00\xD8"s, "A" + kFFFD},
      {"odd byte at the end", "\x41\x00\x42"s, "A" + kFFFD},
      {"high surrogate and odd byte at the end are one error", "\x00\xD8\x42"s, kFFFD},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf16le(as_bytes(c.bytes)), c.le) << c.why;
    std::string swapped = c.bytes;
    // Swaps whole pairs only and leaves an odd last byte in place: 41 00 42 becomes 00 41 42,
    // which must end in the same error.
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    EXPECT_EQ(decode_utf16be(as_bytes(swapped)), c.le) << c.why << " (big-endian)";
  }
}

// The case 0x41 also covers the lower half, which stays ASCII.
TEST(Windows1256, EveryHighByteIsACharacter) {
  // Spot checks across the table: Persian letters that differ from Arabic code pages, the
  // joiners, and the Latin letters that the code page keeps.
  const struct {
    uint8_t byte;
    const char* utf8;
  } cases[] = {
      {0x80, "\xE2\x82\xAC"}, {0x81, "پ"},        {0x8D, "چ"}, {0x8E, "ژ"}, {0x90, "گ"}, {0x98, "ک"},
      {0x9D, "\xE2\x80\x8C"}, {0xA0, "\xC2\xA0"}, {0xC0, "ہ"}, {0xD7, "×"}, {0xE0, "à"}, {0xED, "ي"},
      {0xFD, "\xE2\x80\x8E"}, {0xFF, "ے"},        {0x41, "A"},
  };
  for (const auto& c : cases) {
    // The decoder takes a run of bytes, so the single byte is passed as an array of one.
    const uint8_t byte[] = {c.byte};
    // Widened to int, or the message would show a character instead of the byte's number.
    EXPECT_EQ(decode_windows_1256(byte), c.utf8) << "byte " << int{c.byte};
  }
}

TEST(WhiteSpace, IsTheUnicodeProperty) {
  // 0x2000 and 0x200A are the two ends of a run of spaces.
  for (const char32_t c :
       {0x09, 0x0A, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    // The cast makes the stream print a hexadecimal number, which it would not do for a char32_t.
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
  // ZWNJ/ZWSP, BOM and Mongolian vowel separator look blank but are not White_Space.
  for (const char32_t c : {0x08, 0x0E, 0x1F, 0x200B, 0x200C, 0x180E, 0xFEFF, 0x21}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
}

}  // namespace
}  // namespace zelvan
