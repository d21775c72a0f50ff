// The answer to an address without the share's code: a small page in Persian and English, since
// the phone's language is not known, telling to scan the QR code on the computer again (an old
// bookmark or a typed address without its code lands here). It is made from the template
// phone_page/forbidden.html and shares the listing's style sheet.
#pragma once

#include <string>
#include <string_view>

namespace zelvan {

std::string forbidden_page();

// Allows the page's own style and nothing else.
std::string_view forbidden_page_security_policy();

}  // namespace zelvan
