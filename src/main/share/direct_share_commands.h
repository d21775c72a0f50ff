// The Wi-Fi share's commands over one ShareControl, linked into whoever runs them: the share
// module the desktop program loads, and the tests.
#pragma once

#include <memory>

#include "main/share_commands.h"

namespace zelvan {

[[nodiscard]] std::unique_ptr<ShareCommands> make_direct_share_commands();

}  // namespace zelvan
