/*
 * Opens the listening socket itself as the test of whether a port is free, and walks the port
 * range until one opens.
 */
#include "wifi_share/port_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "wifi_share/share_start_failure.h"

namespace zelvan {

Result<ShareListener> open_share_listener(const std::string& bind_host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // bind(2) would say the same of an address it cannot take apart.
  if (inet_pton(AF_INET, bind_host.c_str(), &address.sin_addr) != 1) return share_address_not_bound(EINVAL);
  UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return share_address_not_bound(errno);
  const int on = 1;
  setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), SOMAXCONN) != 0) {
    // errno is read into the error before the listener's destructor closes the socket, which could
    // change it.
    return share_address_not_bound(errno);
  }
  return ShareListener{std::move(listener), port};
}

bool port_is_free(const std::string& bind_host, uint16_t port) {
  // The listener closes again here, so the answer may be outdated by the time it is used; any
  // failure counts as not free.
  return open_share_listener(bind_host, port).has_value();
}

Result<ShareListener> listen_on_first_free_share_port(const std::string& bind_host) {
  // The last port must stay below 65535, or the 16-bit counter would wrap to 0 and the loop would
  // not end.
  for (uint16_t port = kFirstSharePort; port <= kLastSharePort; ++port) {
    Result<ShareListener> listener = open_share_listener(bind_host, port);
    if (listener || listener.error_value().os_error != EADDRINUSE) return listener;
  }
  return no_free_share_port();
}

}  // namespace zelvan
