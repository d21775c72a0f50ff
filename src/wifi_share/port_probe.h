// The share server's listening socket, on the first free TCP port of the share's range.
//
// A port counts as free when the server's own listener can be opened on the bind host and that
// port, SO_REUSEADDR included (so connections of an earlier server that linger in TIME_WAIT do
// not make a port look taken). The listener that finds a port free is the one the server then
// listens on, so no other program can take the port in between.
//
// Threading: no shared state; callable from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "common/unique_fd.h"

namespace zelvan {

// The ports the share server tries, in this order.
inline constexpr uint16_t kFirstSharePort = 8080;
inline constexpr uint16_t kLastSharePort = 8084;

struct ShareListener {
  UniqueFd fd;
  uint16_t port = 0;
};

// A TCP socket listening on `bind_host` (dotted quad) and `port`. Fails with
// share_address_not_bound (share_start_failure.h), which carries the system's error number.
[[nodiscard]] Result<ShareListener> open_share_listener(const std::string& bind_host, uint16_t port);

// Whether a TCP listener could be bound to `bind_host` (dotted quad) and `port` right now.
[[nodiscard]] bool port_is_free(const std::string& bind_host, uint16_t port);

// A listener on the first free port of kFirstSharePort..kLastSharePort. Fails with
// no_free_share_port when every port is taken, and at once with open_share_listener's error when
// the address cannot be bound for another reason (every port would fail alike).
[[nodiscard]] Result<ShareListener> listen_on_first_free_share_port(const std::string& bind_host);

}  // namespace zelvan
