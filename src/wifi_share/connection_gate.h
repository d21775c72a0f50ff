// ConnectionGate: the share server's door. One thread of its own accepts the connections on the
// listening socket, serves each at once by handing it to the HTTP library or holds it until a
// place frees (connection_admission.h), and shuts down served connections that do not bring a
// whole request in time.
//
// Request deadline: once a connection waits for a request (it has just been accepted, or its last
// answer has gone out and been taken by the client), the whole request, head and any body, must
// arrive within `request_deadline`. So a client that sends one byte every few seconds cannot keep
// its connection, and its place, for ever. A connection kept open between requests is closed
// after the same time; a browser opens a new one for its next request.
//
// Stall limit: a connection that is being answered is closed only when the client has taken
// nothing for `stall_limit`. What the client takes is what its side has acknowledged (the kernel's
// count of acknowledged bytes, TCP_INFO), not what the server writes: a phone on a weak link that
// reads 2 KB a second keeps a full send buffer for minutes, during which the server writes
// nothing, and is never cut. One that stops reading altogether is cut, and its place freed. An
// answer counts as taken only once the send queue is empty; until then the stall limit applies,
// not the request deadline.
//
// Fair places: when every place is taken and a connection comes from an address that has fewer
// places than the address with the most, that address gives up one of its connections that is
// waiting for a request (the oldest waiting), and the newcomer is served at once: an address
// that holds many slow connections is the one that waits, never a phone that has few.
//
// Threading: create, start, stop_listening and the destructor are called by the owner, one at a
// time. The library's threads report each connection's life through the four `connection_*` and
// `request_*` calls and ask `holds_for`; they and the gate's thread share the bookkeeping under
// one lock, never held while `serve` runs.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "common/unique_fd.h"
#include "wifi_share/connection_admission.h"

namespace zelvan {

class ConnectionGate {
 public:
  struct Limits {
    AdmissionLimits admission;
    std::chrono::milliseconds request_deadline{10'000};
    std::chrono::milliseconds stall_limit{300'000};
  };
  // Hands an accepted connection to the HTTP library, which owns the descriptor from then on and
  // closes it even when it cannot take it (then false).
  using Serve = std::function<bool(int connection, const sockaddr_in& peer)>;

  // A gate for `listener`; it accepts nothing before start.
  [[nodiscard]] static Result<std::unique_ptr<ConnectionGate>> create(UniqueFd listener, Limits limits,
                                                                      Serve serve);
  // Starts the gate's thread: from now on connections are accepted and served.
  [[nodiscard]] Result<void> start();

  // Stops accepting at once (connection attempts are refused and the port can be bound again) and
  // closes the held connections. Served connections go on, still under the request deadline.
  void stop_listening();

  // No connection is served (held ones do not count: they are never read).
  [[nodiscard]] bool idle() const;

  // Ends the gate's thread and closes the held connections and the listener. The library must not
  // report to the gate afterwards.
  ~ConnectionGate();

  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Reports from the library's threads. `connection` identifies one library connection from
  // connection_opened to connection_closed; `socket` is its descriptor, open until after
  // connection_closed returns.
  void connection_opened(const void* connection, int socket, uint32_t address);
  void request_answered(const void* connection);
  void request_finished(const void* connection);
  void connection_closed(const void* connection);
  // Whether `address` has connections waiting for a place: its served ones then close after their
  // answer, so that the waiting ones get their turn.
  [[nodiscard]] bool holds_for(uint32_t address) const;

 private:
  struct Served {
    int socket = -1;
    uint32_t address = 0;
    bool awaiting_request = true;
    bool cut = false;
    std::chrono::steady_clock::time_point waiting_since;  // for a request, or for the client to take more
    uint64_t acknowledged = 0;                            // bytes the client had taken at the last look
    bool queue_empty = true;                              // at the last look
  };

  ConnectionGate(UniqueFd listener, UniqueFd wake, Limits limits, Serve serve);
  void run();
  // Accepts what waits in the listen queue; false when the process is out of descriptors.
  bool accept_all();
  // `peer`: known from the accept, or nullptr to ask the socket.
  void hand_over(Admitted admitted, const sockaddr_in* peer);
  void left(uint32_t address);  // under lock_
  // Makes a place for a connection from `address` held while every place is taken, by cutting a
  // waiting connection of the address with the most places; true when one was cut. Under lock_.
  bool make_fair_place(uint32_t address);
  void cut_late_and_stalled();
  void wake();

  UniqueFd listener_;
  UniqueFd wake_;  // an eventfd: the library's threads and the owner wake the gate's thread
  const Limits limits_;
  const Serve serve_;
  std::atomic<bool> listening_{true};
  std::atomic<bool> quitting_{false};

  mutable std::mutex lock_;
  ConnectionAdmission admission_;
  std::unordered_map<int, uint32_t> handing_over_;  // by socket: given to the library, not yet opened
  std::unordered_map<const void*, Served> served_;
  std::vector<Admitted> to_serve_;                   // held connections whose place has come
  std::chrono::steady_clock::time_point next_look_;  // at the clients' progress

  std::thread thread_;
};

}  // namespace zelvan
