#include "wifi_share/connection_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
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

Result<std::unique_ptr<ConnectionGate>> ConnectionGate::create(UniqueFd listener, Limits limits,
                                                               Serve serve) {
  UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return share_server_not_started();
  // The gate accepts until the listen queue is empty, and must not wait there.
  const int flags = fcntl(listener.get(), F_GETFL);
  if (flags < 0 || fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) return share_server_not_started();
  return std::unique_ptr<ConnectionGate>(
      new ConnectionGate(std::move(listener), std::move(wake), limits, std::move(serve)));
}

Result<void> ConnectionGate::start() {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return share_server_not_started();
  }
  return {};
}

ConnectionGate::ConnectionGate(UniqueFd listener, UniqueFd wake, Limits limits, Serve serve)
    : listener_(std::move(listener)),
      wake_(std::move(wake)),
      limits_(limits),
      serve_(std::move(serve)),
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
  const auto tick = std::clamp(std::min(limits_.request_deadline, limits_.stall_limit) / 4,
                               std::chrono::milliseconds(10), std::chrono::milliseconds(250));
  auto accept_again_at = std::chrono::steady_clock::now();
  while (!quitting_.load()) {
    const bool accepting = listening_.load() && std::chrono::steady_clock::now() >= accept_again_at;
    pollfd waits[2] = {{wake_.get(), POLLIN, 0}, {accepting ? listener_.get() : -1, POLLIN, 0}};
    (void)poll(waits, 2, static_cast<int>(tick.count()));
    if (waits[0].revents != 0) {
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
      due.swap(to_serve_);
      if (!listening_.load()) {
        // Stopped: nobody is served any more; what waited is closed.
        closing = admission_.release_held();
        for (const Admitted& admitted : due) {
          closing.push_back(admitted.connection);
          left(admitted.address);
        }
        due.clear();
      }
    }
    for (const int connection : closing) close(connection);
    for (const Admitted& admitted : due) hand_over(admitted, nullptr);
    cut_late_and_stalled();
  }
  std::lock_guard guard(lock_);
  for (const int connection : admission_.release_held()) close(connection);
  for (const Admitted& admitted : to_serve_) close(admitted.connection);
  to_serve_.clear();
}

bool ConnectionGate::accept_all() {
  for (int round = 0; round < kAcceptsPerRound; ++round) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int connection =
        accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
    }
    if (peer.sin_family != AF_INET || length < sizeof peer) {
      close(connection);
      continue;
    }
    const uint32_t address = ntohl(peer.sin_addr.s_addr);
    ConnectionAdmission::Arrival arrival;
    {
      std::lock_guard guard(lock_);
      arrival = admission_.arrive(address, connection);
      if (!arrival.serve && arrival.given_up != connection && make_fair_place(address)) {
        arrival.serve = admission_.serve_held_now(address, connection);
      }
    }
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

namespace {

// What the client has taken of a connection: the bytes it has acknowledged, and whether the send
// queue still holds bytes it has not.
struct Taken {
  uint64_t acknowledged = 0;
  bool queue_empty = true;
};

std::optional<Taken> taken_by_client(int socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  int queued = 0;
  if (ioctl(socket, SIOCOUTQ, &queued) != 0) return std::nullopt;
  return Taken{info.tcpi_bytes_acked, queued == 0};
}

}  // namespace

bool ConnectionGate::make_fair_place(uint32_t address) {
  // Held for its own address's cap, it waits its turn.
  if (!admission_.full() || admission_.served_for(address) >= limits_.admission.per_address) return false;
  const std::optional<uint32_t> heaviest = admission_.most_served();
  if (!heaviest || admission_.served_for(*heaviest) <= admission_.served_for(address) + 1) return false;
  Served* oldest = nullptr;
  for (auto& [connection, state] : served_) {
    if (state.address != *heaviest || !state.awaiting_request || state.cut) continue;
    if (oldest != nullptr && state.waiting_since >= oldest->waiting_since) continue;
    // One still taking the end of its last answer is a download, not a waiting connection.
    const std::optional<Taken> taken = taken_by_client(state.socket);
    if (taken && taken->queue_empty) oldest = &state;
  }
  if (oldest == nullptr) return false;  // all of them are being answered
  // The library sees the end of the stream and closes the connection on its own thread.
  shutdown(oldest->socket, SHUT_RDWR);
  oldest->cut = true;
  return true;
}

void ConnectionGate::cut_late_and_stalled() {
  const auto now = std::chrono::steady_clock::now();
  // The clients' progress is read at a quarter of the stall limit, at most once a second.
  const bool look = now >= next_look_;
  if (look)
    next_look_ = now + std::min<std::chrono::milliseconds>(limits_.stall_limit / 4, std::chrono::seconds(1));
  std::lock_guard guard(lock_);
  for (auto& [connection, state] : served_) {
    if (state.cut) continue;
    if (look) {
      if (const std::optional<Taken> taken = taken_by_client(state.socket)) {
        state.queue_empty = taken->queue_empty;
        if (taken->acknowledged != state.acknowledged) {
          state.acknowledged = taken->acknowledged;
          state.waiting_since = now;
        }
      }
    }
    if (!state.awaiting_request || !state.queue_empty) {
      if (now - state.waiting_since < limits_.stall_limit) continue;
      // A client that took nothing for so long is gone; what is queued for it is dropped.
      const linger drop{1, 0};
      setsockopt(state.socket, SOL_SOCKET, SO_LINGER, &drop, sizeof drop);
    } else if (now - state.waiting_since < limits_.request_deadline) {
      continue;
    }
    // The library sees the end of the stream and closes the connection on its own thread; the
    // descriptor stays open until it has reported the close, which needs this lock.
    shutdown(state.socket, SHUT_RDWR);
    state.cut = true;
  }
}

void ConnectionGate::connection_opened(const void* connection, int socket, uint32_t address) {
  std::lock_guard guard(lock_);
  handing_over_.erase(socket);
  served_[connection] = Served{socket, address, true, false, std::chrono::steady_clock::now(), 0, true};
}

void ConnectionGate::request_answered(const void* connection) {
  std::lock_guard guard(lock_);
  const auto found = served_.find(connection);
  if (found == served_.end()) return;
  found->second.awaiting_request = false;
  found->second.waiting_since = std::chrono::steady_clock::now();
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
