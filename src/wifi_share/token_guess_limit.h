// TokenGuessLimit: how many wrong tokens each client address has sent to one share server, and
// which addresses are refused for it.
//
// The token is six hex digits (24 bits): short enough for an address a person may type, far too
// short to stand up to guessing at the thousands of requests a second one connection allows. So
// an address that has sent kMaxWrongTokens requests with a wrong token is refused for the rest of
// the server's life (the next share has a new token and a new limit). A phone that opened the
// shown address never sends a wrong token; one still showing an earlier share's page sends a few.
// A request without any token (a browser's own icon request) guesses nothing and is not counted.
//
// Threading: any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace zelvan {

class TokenGuessLimit {
 public:
  static constexpr unsigned kMaxWrongTokens = 20;

  // `address`: an IPv4 address in host byte order.
  bool refuses(uint32_t address) const;
  void count_wrong_token(uint32_t address);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<uint32_t, unsigned> wrong_tokens_;
};

}  // namespace zelvan
