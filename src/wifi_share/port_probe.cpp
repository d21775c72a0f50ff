#include "wifi_share/port_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"

namespace zelvan {

Result<UniqueFd> open_share_listener(const std::string& bind_host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, bind_host.c_str(), &address.sin_addr) != 1) {
    return Error{"not an IPv4 address: " + bind_host};
  }
  UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return os_error(errno);
  const int on = 1;
  setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), SOMAXCONN) != 0) {
    return os_error(errno);
  }
  return listener;
}

bool port_is_free(const std::string& bind_host, uint16_t port) {
  return open_share_listener(bind_host, port).has_value();
}

std::optional<uint16_t> first_free_share_port(const std::string& bind_host) {
  for (uint16_t port = kFirstSharePort; port <= kLastSharePort; ++port) {
    if (port_is_free(bind_host, port)) return port;
  }
  return std::nullopt;
}

}  // namespace zelvan
