/*
 * Checks which addresses may be opened outside the program, by a table of addresses and expected
 * answers. Allowed ones start with a lower-case http, https, mailto or tel scheme.
 */
#include "main/external_address.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvan {
namespace {

TEST(ExternalAddress, OnlyWebMailAndTelephoneAddresses) {
  struct Case {
    const char* why;
    std::string address;
    bool allowed;
  };
  const Case cases[] = {
      {"the share address", "http://192.168.1.20:8080/?t=00f3a9", true},
      {"https", "https://example.org/", true},
      {"mail", "mailto:someone@example.org", true},
      {"telephone", "tel:0123456", true},
      {"non-ASCII host letters are word characters", "https://پارس.ir", true},
      {"local files are refused", "file:///etc/passwd", false},
      {"script addresses are refused", "javascript:alert(1)", false},
      {"data addresses are refused", "data:text/html,hi", false},
      {"the scheme is case-sensitive", "HTTP://example.org", false},
      {"no word character after the scheme", "http://.example.org", false},
      {"a word character but nothing after it", "http://a", false},
      {"two characters are enough", "http://ab", true},
      {"a line feed cannot follow the first word character", "http://a\nb", false},
      {"the scheme alone", "https://", false},
      {"a lookalike scheme", "https:/example.org", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_openable_external_address(c.address), c.allowed) << c.why;
}

}  // namespace
}  // namespace zelvan
