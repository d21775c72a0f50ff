/*
 * Builds one fixed HTML page with the same message in two languages, and the content security
 * policy to send with it. Both use the same style text, whose hash in the policy lets the browser
 * apply it.
 */
#include "wifi_share/forbidden_page.h"

#include "wifi_share/page_hash.h"
#include "wifi_share/page_language.h"

namespace zelvan {
namespace {

constexpr std::string_view kStyle =
    "\n  body { font-family: Vazir, Vazirmatn, Tahoma, Arial, sans-serif; background: #0b0b0b; "
    "color: #f0edf5; padding: 28px 20px; line-height: 1.6; }"
    "\n  p { max-width: 560px; margin: 0 auto 20px; font-size: 1.1em; }"
    "\n  .code { color: #b986ff; font-size: 1.4em; text-align: center; }\n";

}  // namespace

std::string forbidden_page() {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"fa\" dir=\"rtl\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Zelvan Extractor \u2014 Wi-Fi Share</title>\n<style>";
  page += kStyle;
  page += "</style>\n</head>\n<body>\n<p class=\"code\">403</p>\n<p>";
  page += page_texts(PageLanguage::kPersian).needs_code;
  // The page as a whole is marked Persian and right to left, so the English paragraph sets its own
  // language and direction.
  page += "</p>\n<p lang=\"en\" dir=\"ltr\">";
  page += page_texts(PageLanguage::kEnglish).needs_code;
  page += "</p>\n</body>\n</html>";
  return page;
}

// The policy is built on the first call and kept until the program ends, so the returned view
// stays valid.
std::string_view forbidden_page_security_policy() {
  static const std::string policy = "default-src 'none'; style-src '" + sha256_source(kStyle) + "'";
  return policy;
}

}  // namespace zelvan
