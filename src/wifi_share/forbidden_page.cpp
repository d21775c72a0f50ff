/*
 * Fills one template with texts in two languages and supplies the policy string to go with it.
 * Both draw on the same style sheet: the page carries its text inline and the policy names its
 * hash, so the two must change together.
 */
#include "wifi_share/forbidden_page.h"

#include "wifi_share/page_language.h"
#include "wifi_share/phone_page.h"
#include "wifi_share/phone_page_hashes.h"

namespace zelvan {

std::string forbidden_page() {
  const PageTexts& persian = page_texts(PageLanguage::kPersian);
  const PageTexts& english = page_texts(PageLanguage::kEnglish);
  return fill_template(template_part(phone_page_file("forbidden.html"), "page"),
                       {
                           {"style", phone_page_file("style.css")},
                           {"icons", phone_page_file("icons.svg")},
                           {"heading", persian.heading},
                           {"refused", persian.refused},
                           {"needs_code", persian.needs_code},
                           {"refused_en", english.refused},
                           {"needs_code_en", english.needs_code},
                       });
}

std::string_view forbidden_page_security_policy() {
  // Built on the first call and kept until exit, because the returned view points into it.
  static const std::string policy =
      "default-src 'none'; style-src '" + std::string(phone_page_hashes::kStyle) +
      "'; font-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  return policy;
}

}  // namespace zelvan
