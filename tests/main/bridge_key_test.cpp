/*
 * Covers the Z85 encoder and the bridge key written in its alphabet: known encodings, the shape
 * and freshness of a new key, and the comparison of an offered key with the real one.
 */
#include "main/bridge_key.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "main/z85.h"

namespace zelvan {
namespace {

TEST(Z85, EncodesTheReferenceVector) {
  // The worked example of ZeroMQ RFC 32 (Z85).
  const std::array<uint8_t, 8> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
}

TEST(Z85, RefusesLengthsThatAreNotMultiplesOfFour) {
  const std::array<uint8_t, 3> bytes = {1, 2, 3};
  EXPECT_EQ(z85_encode(bytes), std::nullopt);
}

TEST(Z85, EdgeValuesUseFirstAndLastCharacters) {
  // The second group is 4294967295, which in base 85 has the digits 82, 23, 54, 12 and 0, written
  // as %nSc0.
  const std::array<uint8_t, 8> bytes = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(z85_encode(bytes), "00000%nSc0");
}

TEST(BridgeKey, IsTwentyZ85CharactersAndNewEachTime) {
  auto first = make_bridge_key();
  auto second = make_bridge_key();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  // Z85 writes 4 bytes as 5 characters, so 20 characters carry 16 bytes.
  EXPECT_EQ(first->size(), 20u);
  EXPECT_EQ(first->find_first_not_of(
                "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#"),
            std::string::npos);
  EXPECT_NE(*first, *second);
}

TEST(BridgeKey, MatchesOnlyTheExactKey) {
  const std::string key = "HelloWorldHelloWorld";
  struct Case {
    const char* why;
    std::string offered;
    bool matches;
  };
  // The prefix and the longer text show that length counts as well as content.
  const Case cases[] = {
      {"the key itself", key, true},
      {"empty (no key sent)", "", false},
      {"last character differs", "HelloWorldHelloWorlD", false},
      {"a prefix", "HelloWorld", false},
      {"the key with more after it", key + "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge_key_matches(key, c.offered), c.matches) << c.why;
}

}  // namespace
}  // namespace zelvan
