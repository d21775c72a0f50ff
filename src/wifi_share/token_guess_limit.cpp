/*
 * Counts wrong tokens per address and gives them back by elapsed time at each lookup, so no timer
 * is needed; both public methods lock the mutex before calling spent().
 */
#include "wifi_share/token_guess_limit.h"

namespace zelvan {

unsigned TokenGuessLimit::spent(uint32_t address, Clock::time_point now) {
  const auto found = spent_.find(address);
  if (found == spent_.end()) return 0;
  Spent& entry = found->second;
  const auto refilled = static_cast<uint64_t>((now - entry.since) / refill_);
  if (refilled >= entry.guesses) {
    spent_.erase(found);
    return 0;
  }
  entry.guesses -= static_cast<unsigned>(refilled);
  // Moves on by whole refills only, so the remainder still counts: after 50 s at 20 s each, 2
  // guesses return and 10 s stay.
  entry.since += refilled * refill_;
  return entry.guesses;
}

bool TokenGuessLimit::refuses(uint32_t address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return spent(address, now) >= kBurst;
}

void TokenGuessLimit::count_wrong_token(uint32_t address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const unsigned already = spent(address, now);
  if (already >= kBurst) return;
  Spent& entry = spent_[address];
  if (already == 0) entry.since = now;
  entry.guesses = already + 1;
}

}  // namespace zelvan
