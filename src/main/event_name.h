// Event names are made of ASCII letters, digits, '-', '/', ':' and '_' only.
#pragma once

#include <string_view>

#include "common/result.h"

namespace zelvan {

bool is_valid_event_name(std::string_view name);

// Fails with "only alphanumeric, '-', '/', ':', '_' permitted for event names: <name>".
[[nodiscard]] Result<void> check_event_name(std::string_view name);

}  // namespace zelvan
