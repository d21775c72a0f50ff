// The application's version text, set by the build; the window and the report show the same one.
#pragma once

#include <string_view>

namespace zelvan {

inline constexpr std::string_view kAppVersion = ZELVAN_VERSION;

}  // namespace zelvan
