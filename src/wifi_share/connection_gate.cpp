/*
 * Accepts connections on one thread and passes those with a place to serve_, while other threads
 * report what becomes of them. run repeats a poll, an accept round, the handing over and the
 * deadline check. A connection stands in handing_over_ until connection_opened moves it to
 * served_, and connection_closed gives its place back through left. That can put a waiting
 * connection in to_serve_, which the loop takes up in its next round; wake ends the poll early for
 * it.
 */
#include "wifi_share/connection_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "wifi_share/share_start_failure.h"

namespace zelvan {
namespace {

// How many connections one wake-up accepts before the gate looks at its other work again.
constexpr int kAcceptsPerRound = 256;

}  // namespace

Result<std::unique_ptr<ConnectionGate>> ConnectionGate::create(UniqueFd listener, Limits limits, Serve serve,
                                                              Refuses refuses) {
  UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return share_server_not_started();
  // The gate accepts until the listen queue is empty, and must not wait there.
  const int flags = fcntl(listener.get(), F_GETFL);
  if (flags < 0 || fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) return share_server_not_started();
  return std::unique_ptr<ConnectionGate>(
      new ConnectionGate(std::move(listener), std::move(wake), limits, std::move(serve), std::move(refuses)));
}

Result<void> ConnectionGate::start() {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return share_server_not_started();
  }
  return {};
}

ConnectionGate::ConnectionGate(UniqueFd listener, UniqueFd wake, Limits limits, Serve serve, Refuses refuses)
    : listener_(std::move(listener)),
      wake_(std::move(wake)),
      limits_(limits),
      serve_(std::move(serve)),
      refuses_(std::move(refuses)),
      admission_(limits.admission) {}

// The thread uses this object's members, so it must end before they are destroyed. The flag is set
// before the wake-up, so the woken loop finds it.
ConnectionGate::~ConnectionGate() {
  stop_listening();
  quitting_.store(true);
  wake();
  if (thread_.joinable()) thread_.join();
}

void ConnectionGate::stop_listening() {
  // Only the first call acts, so the destructor may follow an earlier stop.
  if (!listening_.exchange(false)) return;
  // Not closed here: the gate's thread may be waiting on it this moment. A shut-down listener
  // refuses connection attempts at once and gives its port back.
  shutdown(listener_.get(), SHUT_RDWR);
  wake();
}

bool ConnectionGate::idle() const {
  std::lock_guard guard(lock_);
  return admission_.served() == 0;
}

void ConnectionGate::wake() {
  const uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof one);
}

void ConnectionGate::run() {
  // Deadlines are checked once a round, so the poll waits at most a quarter of the deadline,
  // within bounds: 10 s gives 2.5 s, cut to 250 ms, while 100 ms gives 25 ms.
  const auto tick = std::clamp(limits_.request_deadline / 4, std::chrono::milliseconds(10),
                               std::chrono::milliseconds(250));
  auto accept_again_at = std::chrono::steady_clock::now();
  while (!quitting_.load()) {
    const bool accepting = listening_.load() && std::chrono::steady_clock::now() >= accept_again_at;
    // poll ignores a negative descriptor, which pauses accepting without changing the array.
    pollfd waits[2] = {{wake_.get(), POLLIN, 0}, {accepting ? listener_.get() : -1, POLLIN, 0}};
    (void)poll(waits, 2, static_cast<int>(tick.count()));
    if (waits[0].revents != 0) {
      // Reading resets the eventfd's counter, however many wake-ups it has gathered; left unread,
      // it would make each later poll return at once.
      uint64_t count;
      (void)!read(wake_.get(), &count, sizeof count);
    }
    if (accepting && waits[1].revents != 0) {
      // Out of descriptors: the connections wait in the listen queue until some close.
      if (!accept_all()) accept_again_at = std::chrono::steady_clock::now() + tick;
    }

    std::vector<Admitted> due;
    std::vector<int> closing;
    {
      std::lock_guard guard(lock_);
      // The list is taken out under the lock and worked through after it is released, because
      // hand_over locks again and calls serve_.
      due.swap(to_serve_);
      if (!listening_.load()) {
        // Stopped: nobody is served any more; what waited is closed.
        closing = admission_.release_held();
        // These already count as served, so each place is given back. The queues were emptied just
        // above, so left finds no successor to add.
        for (const Admitted& admitted : due) {
          closing.push_back(admitted.connection);
          left(admitted.address);
        }
        due.clear();
      }
    }
    for (const int connection : closing) close(connection);
    for (const Admitted& admitted : due) hand_over(admitted, nullptr);
    cut_late_requests();
  }
  std::lock_guard guard(lock_);
  for (const int connection : admission_.release_held()) close(connection);
  // These have left the admission queues, so release_held does not return them.
  for (const Admitted& admitted : to_serve_) close(admitted.connection);
  to_serve_.clear();
}

// Stops after a bounded number of rounds even if more are waiting; the listener then stays
// readable and the next poll reports it again.
bool ConnectionGate::accept_all() {
  for (int round = 0; round < kAcceptsPerRound; ++round) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int connection =
        accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection < 0) {
      // Both errors concern this one attempt, so the next connection is tried.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // An empty queue (EAGAIN) also ends here and counts as success; only a shortage of
      // descriptors or memory makes the caller pause.
      return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
    }
    if (peer.sin_family != AF_INET || length < sizeof peer) {
      close(connection);
      continue;
    }
    const uint32_t address = ntohl(peer.sin_addr.s_addr);
    // Asked before admission, so a refused address takes up neither a place nor a spot in the
    // queue.
    if (refuses_(address)) {
      close(connection);
      continue;
    }
    ConnectionAdmission::Arrival arrival;
    {
      std::lock_guard guard(lock_);
      arrival = admission_.arrive(address, connection);
    }
    // This may be the newcomer itself; serve is false in that case, so it is not handed over after
    // the close.
    if (arrival.given_up) close(*arrival.given_up);
    if (arrival.serve) hand_over({address, connection}, &peer);
  }
  return true;
}

void ConnectionGate::hand_over(Admitted admitted, const sockaddr_in* known_peer) {
  sockaddr_in peer{};
  if (known_peer != nullptr) {
    peer = *known_peer;
  } else {
    socklen_t length = sizeof peer;
    if (getpeername(admitted.connection, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
      // Gone while it waited.
      close(admitted.connection);
      std::lock_guard guard(lock_);
      left(admitted.address);
      return;
    }
  }
  {
    // Recorded before serve_ runs, since connection_opened may be called before serve_ returns and
    // has to find the entry to remove.
    std::lock_guard guard(lock_);
    handing_over_[admitted.connection] = admitted.address;
  }
  if (serve_(admitted.connection, peer)) return;
  // The library closed it; unless it reported the connection as opened (and so closed), its place
  // is given back here.
  std::lock_guard guard(lock_);
  // Whoever removes the record decides who frees the place: if connection_opened has already done
  // so, connection_closed does it, and the place is not given back twice.
  if (handing_over_.erase(admitted.connection) > 0) left(admitted.address);
}

// The successor is already counted as served, so each entry in to_serve_ must later be handed over
// or have its place given back.
void ConnectionGate::left(uint32_t address) {
  if (const std::optional<Admitted> next = admission_.leave(address)) to_serve_.push_back(*next);
}

void ConnectionGate::cut_late_requests() {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard guard(lock_);
  for (auto& [connection, state] : served_) {
    // The cut flag keeps later rounds from shutting the same socket down again while its close is
    // still to be reported.
    if (state.awaiting_request && !state.cut && now - state.waiting_since >= limits_.request_deadline) {
      // The library sees the end of the stream and closes the connection on its own thread; the
      // descriptor stays open until it has reported the close, which needs this lock.
      shutdown(state.socket, SHUT_RDWR);
      state.cut = true;
    }
  }
}

void ConnectionGate::connection_opened(const void* connection, int socket, uint32_t address) {
  std::lock_guard guard(lock_);
  handing_over_.erase(socket);
  served_[connection] = Served{socket, address, true, false, std::chrono::steady_clock::now()};
}

// Stops the deadline clock, so a long answer is not cut off; request_finished starts it afresh.
void ConnectionGate::request_answered(const void* connection) {
  std::lock_guard guard(lock_);
  const auto found = served_.find(connection);
  if (found != served_.end()) found->second.awaiting_request = false;
}

void ConnectionGate::request_finished(const void* connection) {
  std::lock_guard guard(lock_);
  const auto found = served_.find(connection);
  if (found == served_.end()) return;
  found->second.awaiting_request = true;
  found->second.waiting_since = std::chrono::steady_clock::now();
}

void ConnectionGate::connection_closed(const void* connection) {
  bool place_came = false;
  {
    std::lock_guard guard(lock_);
    const auto found = served_.find(connection);
    // A connection that was not recorded as opened frees nothing here.
    if (found == served_.end()) return;
    const uint32_t address = found->second.address;
    served_.erase(found);
    const size_t due = to_serve_.size();
    left(address);
    place_came = to_serve_.size() > due;
  }
  // The gate's thread may be asleep in poll, and without this the successor would wait for the
  // tick to run out. Waking after the lock is released spares that thread a wait for it.
  if (place_came) wake();
}

bool ConnectionGate::holds_for(uint32_t address) const {
  std::lock_guard guard(lock_);
  return admission_.holds_for(address);
}

}  // namespace zelvan
