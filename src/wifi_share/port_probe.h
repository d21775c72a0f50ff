// The share server's listening socket, and finding a free TCP port for it.
//
// A port counts as free when the server's own listener could be opened on the bind host and that
// port, SO_REUSEADDR included (so connections of an earlier server that linger in TIME_WAIT do
// not make a port look taken). The probe socket is closed at once: another program may still
// take the port before the server binds it, which the server then reports.
//
// Threading: no shared state; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/unique_fd.h"

namespace zelvan {

// The ports the share server tries, in this order.
inline constexpr uint16_t kFirstSharePort = 8080;
inline constexpr uint16_t kLastSharePort = 8084;

// A TCP socket listening on `bind_host` (dotted quad) and `port`, or why there is none.
[[nodiscard]] Result<UniqueFd> open_share_listener(const std::string& bind_host, uint16_t port);

// Whether a TCP listener could be bound to `bind_host` (dotted quad) and `port` right now.
[[nodiscard]] bool port_is_free(const std::string& bind_host, uint16_t port);

// The first free port of kFirstSharePort..kLastSharePort, or nothing.
[[nodiscard]] std::optional<uint16_t> first_free_share_port(const std::string& bind_host);

}  // namespace zelvan
