// Which addresses the page may open in the desktop's default handler: web, mail and telephone
// addresses only. The rule is the pattern ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ matched
// from the start, with \w a Unicode word character, case-sensitive. "file:", "javascript:" and
// everything else are refused.
#pragma once

#include <string_view>

namespace zelvan {

bool is_openable_external_address(std::string_view address);

}  // namespace zelvan
