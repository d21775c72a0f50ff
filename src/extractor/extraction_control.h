// The two extraction commands and the program state they share: at most one session at a time,
// each on a worker thread of its own, asked to stop through one atomic flag.
//
//   auto control = std::make_shared<ExtractionControl>();
//   auto started = start_extraction(control, {.sources = paths, .output_dir = dir}, make_sink);
//   ...
//   cancel_extraction(*control);   // the run ends in order with end state "cancelled"
//   wait_until_idle(*control);     // for front ends that must not exit under a running worker
//
// Threading: both commands may be called from any thread. `running_mutex` guards
// `extraction_running`, `workers_started` and `workers_ended`; it is held only for the
// test-and-set in start_extraction and for the worker's final updates. The worker delivers its
// final event first, then clears `extraction_running`, then releases its sink (the recorder, which
// closes the session log), and last counts itself in `workers_ended` and notifies `idle_changed`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.h"
#include "extractor/extraction_session.h"

namespace zelvan {

struct ExtractionControl {
  std::atomic<bool> cancel_flag{false};  // the worker holds the whole control alive
  std::mutex running_mutex;
  bool extraction_running = false;  // true from a successful start until the final event is out
  uint64_t workers_started = 0;
  uint64_t workers_ended = 0;  // a worker counts here once it has released everything
  std::condition_variable idle_changed;
};

// Refuses an empty list ("No source files selected"), a recording that is not a regular file
// (a named pipe, a device, a folder: check_recordings' text, naming it) and a second run
// ("Extraction already running"); otherwise marks the run, clears the cancel flag, starts the worker thread and returns
// at once. Everything else arrives through the sink that `make_sink` makes.
// `clock` defaults to the steady clock.
[[nodiscard]] Result<void> start_extraction(const std::shared_ptr<ExtractionControl>& control,
                                            ExtractionRequest request, SessionSinkFactory make_sink,
                                            std::shared_ptr<const MonotonicClock> clock = nullptr);

// Asks a running session to stop; with none running the flag is cleared by the next start.
void cancel_extraction(ExtractionControl& control);

// Blocks until no worker started through `control` is still alive.
void wait_until_idle(ExtractionControl& control);

}  // namespace zelvan
