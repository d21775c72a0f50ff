// AppState: the program-wide state, made once at start-up before the page can call a command, and
// kept until the process ends. Commands get it from the shell, never from their arguments.
//
// Members (each guards itself; see the headers for the lock order):
//   extraction->cancel_flag         atomic, shared with each extraction worker
//   extraction->extraction_running  behind extraction->running_mutex, only for test-and-set
//   share.share_stop                behind share.share_stop_lock, always taken first
//   share.share_state               its own lock, shared with every share worker
#pragma once

#include <memory>

#include "extractor/extraction_control.h"
#include "wifi_share/share_control.h"

namespace zelvan {

struct AppState {
  std::shared_ptr<ExtractionControl> extraction = std::make_shared<ExtractionControl>();
  ShareControl share;
};

}  // namespace zelvan
