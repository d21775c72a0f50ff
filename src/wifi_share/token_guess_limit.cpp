/*
 * Counts wrong tokens per address under one mutex.
 */
#include "wifi_share/token_guess_limit.h"

namespace zelvan {

bool TokenGuessLimit::refuses(uint32_t address) const {
  std::lock_guard lock(mutex_);
  const auto found = wrong_tokens_.find(address);
  return found != wrong_tokens_.end() && found->second >= kMaxWrongTokens;
}

void TokenGuessLimit::count_wrong_token(uint32_t address) {
  std::lock_guard lock(mutex_);
  unsigned& count = wrong_tokens_[address];
  // Stops at the limit, so the count can never wrap to zero and admit the address again.
  if (count < kMaxWrongTokens) ++count;
}

}  // namespace zelvan
