// TokenGuessLimit: how many wrong tokens each client address may still send to one share server.
//
// Each address has a burst of kBurst guesses; once it is spent, one more comes back every
// kRefill (a few a minute), up to the burst again. While an address has none left, its requests
// that carry a token get the refusal page without their token being looked at, and are not
// counted: they guess nothing. So another web page that makes a phone send wrong tokens (two
// dozen image links to an old share) holds the phone off for some 20 seconds, never for the
// server's life, while a guesser gets about 180 tries an hour from each address it has. With a
// 48-bit token (share_token.h) that is a chance of about 1 in 10^9 per address in a week.
// A request without any token (a browser's own icon request) is never counted.
//
// Threading: any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace zelvan {

class TokenGuessLimit {
 public:
  static constexpr unsigned kBurst = 20;
  static constexpr std::chrono::milliseconds kRefill{20'000};

  using Clock = std::chrono::steady_clock;

  explicit TokenGuessLimit(std::chrono::milliseconds refill = kRefill) : refill_(refill) {}

  // `address`: an IPv4 address in host byte order. Whether its token is not to be looked at now.
  bool refuses(uint32_t address, Clock::time_point now = Clock::now());
  void count_wrong_token(uint32_t address, Clock::time_point now = Clock::now());

 private:
  struct Spent {
    unsigned guesses = 0;       // of the burst, at `since`
    Clock::time_point since{};  // when the count was last brought up to date
  };
  // Brings an address's count up to `now`, giving back what the time since has refilled; drops
  // it once nothing is spent.
  unsigned spent(uint32_t address, Clock::time_point now);

  const std::chrono::milliseconds refill_;
  std::mutex mutex_;
  std::unordered_map<uint32_t, Spent> spent_;
};

}  // namespace zelvan
