#include "wifi_share/port_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvan {

bool port_is_free(const std::string& bind_host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, bind_host.c_str(), &address.sin_addr) != 1) return false;
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const int on = 1;
  setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const bool free = bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    listen(probe, 1) == 0;
  close(probe);
  return free;
}

std::optional<uint16_t> first_free_share_port(const std::string& bind_host) {
  for (uint16_t port = kFirstSharePort; port <= kLastSharePort; ++port) {
    if (port_is_free(bind_host, port)) return port;
  }
  return std::nullopt;
}

}  // namespace zelvan
