// The machine's address on the local network, as the share server shows it to phones.
//
// Asked of the kernel over a netlink route socket: first the IPv4 route dump, where the first
// route of global scope that names a preferred source gives the address; failing that, the IPv4
// address dump, where the first address of global scope with a local address gives it. Any
// netlink failure, or a reply of an unexpected type or family, means "no address": the caller
// then listens on every interface and shows 127.0.0.1.
//
// Threading: no shared state; callable from any thread.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <span>
#include <string>

namespace zelvan {

// The address in dotted-quad form ("192.168.1.20"), or nothing.
std::optional<std::string> find_lan_address();

// The pure halves of the lookup, fed with the raw bytes of one dump's replies (one or more
// netlink messages each). `found` is set when an entry gives the address; `finished` when the
// dump is over (NLMSG_DONE, an error, or a reply that ends the lookup).
struct DumpStep {
  std::optional<in_addr> found;
  bool finished = false;
  bool failed = false;
};
DumpStep scan_route_replies(std::span<const unsigned char> replies);
DumpStep scan_address_replies(std::span<const unsigned char> replies);

std::string dotted_quad(in_addr address);

}  // namespace zelvan
