// Finding a free TCP port for the share server.
//
// A port counts as free when a listening socket can be bound to the bind host and that port, with
// the same SO_REUSEADDR setting the server itself uses (so connections of an earlier server that
// linger in TIME_WAIT do not make a port look taken). The probe socket is closed at once: another
// program may still take the port before the server binds it, which the server then reports.
//
// Threading: no shared state; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelvan {

// The ports the share server tries, in this order.
inline constexpr uint16_t kFirstSharePort = 8080;
inline constexpr uint16_t kLastSharePort = 8084;

// Whether a TCP listener could be bound to `bind_host` (dotted quad) and `port` right now.
[[nodiscard]] bool port_is_free(const std::string& bind_host, uint16_t port);

// The first free port of kFirstSharePort..kLastSharePort, or nothing.
[[nodiscard]] std::optional<uint16_t> first_free_share_port(const std::string& bind_host);

}  // namespace zelvan
