// MonotonicClock: the session's source of elapsed time, behind an interface so that tests can
// step it without sleeping.
#pragma once

#include <chrono>

namespace zelvan {

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  // Time since an arbitrary fixed origin; never goes backwards.
  virtual std::chrono::nanoseconds now() const = 0;
};

// The steady clock of the standard library.
class SteadyClock final : public MonotonicClock {
 public:
  std::chrono::nanoseconds now() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
};

}  // namespace zelvan
