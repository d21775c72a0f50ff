// MonotonicClock: the session's source of elapsed time, behind an interface so that tests can
// step it without sleeping.
#pragma once

#include <time.h>

#include <chrono>

namespace zelvan {

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  // Time since an arbitrary fixed origin; never goes backwards.
  virtual std::chrono::nanoseconds now() const = 0;
  // True when a cheap look says that now() is still earlier than `instant`; false when that is
  // not known. The session asks this once per packet, where a full reading would cost more than
  // the packet's own work, and takes a full reading only when the answer is false. The look may
  // be off by a few milliseconds; then the caller acts that much later, never earlier.
  virtual bool seems_before(std::chrono::nanoseconds /*instant*/) const { return false; }
};

// The steady clock of the standard library (CLOCK_MONOTONIC).
class SteadyClock final : public MonotonicClock {
 public:
  SteadyClock() {
    timespec resolution{};
    if (::clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) == 0) coarse_lag_ = 2 * to_duration(resolution);
  }

  std::chrono::nanoseconds now() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }

  // CLOCK_MONOTONIC_COARSE runs on the same time base as CLOCK_MONOTONIC and costs a third of
  // a full reading. It is the time of the last tick: behind by up to a tick (its resolution), a
  // little more when ticks come late, as they do in virtual machines; two ticks cover that.
  bool seems_before(std::chrono::nanoseconds instant) const override {
    if (coarse_lag_.count() <= 0) return false;
    timespec coarse{};
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse) != 0) return false;
    return to_duration(coarse) + coarse_lag_ < instant;
  }

 private:
  static std::chrono::nanoseconds to_duration(const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }

  // Zero when the coarse clock is not there: then nothing is known without a full reading.
  std::chrono::nanoseconds coarse_lag_{0};
};

}  // namespace zelvan
