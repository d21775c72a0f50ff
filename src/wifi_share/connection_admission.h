// ConnectionAdmission: which of the share server's accepted connections are served now, and which
// wait for a place.
//
// Anyone on the home network reaches the server, and a connection costs it descriptors and a
// little memory (no thread). A browser or a download manager opens many connections at once, and
// each of them must be served, never reset; yet a few addresses must not be able to take every
// place. So each address has at most `per_address` connections served at once, and the server at
// most `served` in all. A connection over either cap is held: accepted but left unread, and served
// when a place frees, the oldest held connection first (among the addresses below their cap).
//
// Held connections cost a descriptor each, so at most `held` of them wait. When one more arrives,
// the address that holds the most gives up its oldest held connection (the newcomer itself when
// it comes from that address): addresses that open connections without end cannot keep an
// address with few connections out.
//
// Pure bookkeeping: a connection is a number (its socket descriptor); the caller does the I/O.
// Threading: none of its own; the owner locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

namespace zelvan {

struct AdmissionLimits {
  unsigned per_address = 64;
  unsigned served = 1024;
  unsigned held = 4096;
};

// A connection and the IPv4 address (host byte order) it comes from.
struct Admitted {
  uint32_t address = 0;
  int connection = -1;
};

class ConnectionAdmission {
 public:
  explicit ConnectionAdmission(AdmissionLimits limits) : limits_(limits) {}

  struct Arrival {
    bool serve = false;           // serve it now; otherwise it is held (unless given up below)
    std::optional<int> given_up;  // a held connection, or this one, to close
  };
  Arrival arrive(uint32_t address, int connection);

  // A served connection of `address` has ended. Answers the held connection that takes its place,
  // counted as served from now on, if any.
  std::optional<Admitted> leave(uint32_t address);

  [[nodiscard]] bool holds_for(uint32_t address) const;
  // Every place is taken.
  [[nodiscard]] bool full() const { return served_ >= limits_.served; }
  [[nodiscard]] unsigned served_for(uint32_t address) const;
  // The address with the most served connections; nullopt when none is served.
  [[nodiscard]] std::optional<uint32_t> most_served() const;
  // Serves the held `connection` of `address` at once, over the total of places, because the
  // caller is closing a served connection of an address with more places (whose leave then
  // gives no place to anyone). False when it is not held (or its address is at its own cap).
  bool serve_held_now(uint32_t address, int connection);
  [[nodiscard]] size_t served() const { return served_; }
  [[nodiscard]] size_t held() const { return held_; }

  // Gives up every held connection (to be closed); none is held afterwards.
  std::vector<int> release_held();

 private:
  struct Waiting {
    int connection;
    uint64_t arrival;  // order of arrival, oldest first
  };
  struct PerAddress {
    unsigned served = 0;
    std::deque<Waiting> held;
  };

  std::optional<Admitted> serve_oldest_held();
  void forget_if_unused(uint32_t address);

  AdmissionLimits limits_;
  std::unordered_map<uint32_t, PerAddress> addresses_;
  size_t served_ = 0;
  size_t held_ = 0;
  uint64_t arrivals_ = 0;
};

}  // namespace zelvan
