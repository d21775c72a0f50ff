// AppState: the program-wide state, made once at start-up before the page can call a command, and
// kept until the process ends. Commands get it from the shell, never from their arguments.
//
// Members (each guards itself, and no code holds two of these locks at once, so there is no lock
// order to keep):
//   extraction->cancel_flag         atomic, shared with each extraction worker
//   extraction->extraction_running  behind extraction->running_mutex, only for test-and-set
//   share                           the Wi-Fi share's commands, each guarding its own state
//                                   (share_commands.h); given by whoever makes the state
#pragma once

#include <memory>

#include "extractor/extraction_control.h"
#include "main/share_commands.h"

namespace zelvan {

struct AppState {
  std::shared_ptr<ExtractionControl> extraction = std::make_shared<ExtractionControl>();
  std::shared_ptr<ShareCommands> share;
};

}  // namespace zelvan
