// The Wi-Fi share's commands, loaded from the share module (zelvan-share.so) the first time the
// page asks for one, on that command's worker thread. The module and the libraries it needs are
// thus no part of the program's start. It is looked for beside the program first (a build
// tree), then where it is installed relative to the program (../lib/zelvan-extractor/modules);
// once loaded it stays until the process ends.
// Should it fail to load, every share command answers why.
#pragma once

#include <memory>

#include "main/share_commands.h"

namespace zelvan {

[[nodiscard]] std::shared_ptr<ShareCommands> share_commands_loaded_on_first_use();

}  // namespace zelvan
