/*
 * Starts an extraction session on a detached worker thread and lets callers cancel it or wait for
 * it. A start passes the argument checks, claims the single running slot under the mutex, clears
 * the cancel flag and hands the thread its own share of the control. The worker gives the slot
 * back before it releases its sink, so the started and ended counters, not the running flag, tell
 * when all workers are through.
 */
#include "extractor/extraction_control.h"

#include <system_error>
#include <thread>
#include <utility>

#include "common/failure_codes.h"
#include "extractor/recording_check.h"

namespace zelvan {
namespace {

void run_worker(const std::shared_ptr<ExtractionControl>& control, const ExtractionRequest& request,
                const SessionSinkFactory& make_sink, const MonotonicClock& clock) {
  std::unique_ptr<ExtractionEventSink> sink =
      run_extraction_session(request, control->cancel_flag, make_sink, clock);
  {
    std::lock_guard lock(control->running_mutex);
    control->extraction_running = false;
  }
  // Destroyed outside the lock, so a slow release holds up no start; counting follows it, so a
  // waiter wakes only after the sink is gone.
  sink.reset();
  {
    std::lock_guard lock(control->running_mutex);
    ++control->workers_ended;
  }
  control->idle_changed.notify_all();
}

}  // namespace

Result<void> start_extraction(const std::shared_ptr<ExtractionControl>& control, ExtractionRequest request,
                              SessionSinkFactory make_sink, std::shared_ptr<const MonotonicClock> clock) {
  if (request.sources.empty()) {
    return coded(Error{"No source files selected"}, failure_code::kNoSources);
  }
  if (auto checked = check_recordings(request.sources); !checked) return checked.error_value();
  {
    std::lock_guard lock(control->running_mutex);
    if (control->extraction_running) {
      return coded(Error{"Extraction already running"}, failure_code::kAlreadyRunning);
    }
    control->extraction_running = true;
    ++control->workers_started;
  }
  // Cleared only once the slot is claimed: a refused second start must not wipe out a cancel meant
  // for the running session.
  control->cancel_flag.store(false);

  if (!clock) clock = std::make_shared<SteadyClock>();
  try {
    // `control` is copied, not moved, because the catch block below still uses it.
    std::thread worker([control, request = std::move(request), make_sink = std::move(make_sink),
                        clock = std::move(clock)] { run_worker(control, request, make_sink, *clock); });
    worker.detach();
  } catch (const std::system_error& e) {
    // No thread, no session: undo the mark so that the next start is not refused forever.
    {
      std::lock_guard lock(control->running_mutex);
      control->extraction_running = false;
      ++control->workers_ended;
    }
    control->idle_changed.notify_all();
    return coded(Error{std::string("Could not start the extraction thread: ") + e.what(), e.code().value()},
                 failure_code::kThreadStart);
  }
  return ok();
}

void cancel_extraction(ExtractionControl& control) { control.cancel_flag.store(true); }

void wait_until_idle(ExtractionControl& control) {
  std::unique_lock lock(control.running_mutex);
  // Returns at once when nothing was started (0 == 0). With two started and one ended, 1 != 2
  // keeps it waiting.
  control.idle_changed.wait(lock, [&] { return control.workers_ended == control.workers_started; });
}

}  // namespace zelvan
