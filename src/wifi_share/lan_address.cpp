/*
 * Sends dump requests to the kernel over netlink and picks the first usable IPv4 address out of
 * the replies. run_dump sends one request and hands each received block to scan_replies, which
 * walks its messages with the type, header size and accessors a DumpKind supplies, and answers
 * with a DumpStep: found, failed, finished, or none of these, which means read on. The address
 * dump is tried only when the route dump ended cleanly without an address.
 */
#include "wifi_share/lan_address.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace zelvan {
namespace {

struct AttributeSearch {
  uint16_t wanted_type;
  std::optional<in_addr> address;
};

// Called by mnl_attr_parse for the attributes of one message. Stopping at the first match is not
// an error to the parser, so the caller tells a hit from a miss by `search->address`. An attribute
// of the wanted type but another length is passed over.
int take_ipv4_attribute(const nlattr* attribute, void* data) {
  auto* search = static_cast<AttributeSearch*>(data);
  if (mnl_attr_get_type(attribute) == search->wanted_type &&
      mnl_attr_get_payload_len(attribute) == sizeof(in_addr)) {
    in_addr address;
    std::memcpy(&address, mnl_attr_get_payload(attribute), sizeof address);
    search->address = address;
    return MNL_CB_STOP;
  }
  return MNL_CB_OK;
}

// What one dump entry says: the scope byte of its header, and the attribute that would give the
// address. Route and address dumps differ only in these.
struct DumpKind {
  uint16_t entry_type;
  // Both the least payload an entry must have before its header is read and the offset at which
  // its attributes begin.
  size_t header_size;
  uint16_t address_attribute;
  uint8_t (*family)(const void* header);
  uint8_t (*scope)(const void* header);
};

DumpStep scan_replies(std::span<const unsigned char> replies, const DumpKind& kind) {
  DumpStep step;
  int remaining = static_cast<int>(replies.size());
  const auto* message = reinterpret_cast<const nlmsghdr*>(replies.data());
  for (; mnl_nlmsg_ok(message, remaining); message = mnl_nlmsg_next(message, &remaining)) {
    if (message->nlmsg_type == NLMSG_NOOP) continue;
    if (message->nlmsg_type == NLMSG_DONE) {
      step.finished = true;
      return step;
    }
    if (message->nlmsg_type != kind.entry_type || mnl_nlmsg_get_payload_len(message) < kind.header_size) {
      // NLMSG_ERROR, an overrun, or anything we did not ask for.
      step.finished = step.failed = true;
      return step;
    }
    const void* header = mnl_nlmsg_get_payload(message);
    // The request asked for IPv4 only, so another family means the reply cannot be relied on, and
    // the lookup ends.
    if (kind.family(header) != AF_INET) {
      step.finished = step.failed = true;
      return step;
    }
    if (kind.scope(header) != RT_SCOPE_UNIVERSE) continue;
    AttributeSearch search{kind.address_attribute, std::nullopt};
    if (mnl_attr_parse(message, static_cast<unsigned>(kind.header_size), take_ipv4_attribute, &search) ==
        MNL_CB_ERROR) {
      step.finished = step.failed = true;
      return step;
    }
    if (search.address) {
      step.found = search.address;
      step.finished = true;
      return step;
    }
  }
  // Whole messages use the block up exactly; bytes left over mean that the last one claims more
  // than was received.
  if (remaining != 0) step.finished = step.failed = true;  // a truncated message
  // With no field set the block held nothing decisive, and the dump goes on in the next one.
  return step;
}

// A route without a preferred source leaves the search empty, and the scan moves on to the next
// route.
const DumpKind kRouteDump{RTM_NEWROUTE, sizeof(rtmsg), RTA_PREFSRC,
                          [](const void* h) { return static_cast<const rtmsg*>(h)->rtm_family; },
                          [](const void* h) { return static_cast<const rtmsg*>(h)->rtm_scope; }};

const DumpKind kAddressDump{RTM_NEWADDR, sizeof(ifaddrmsg), IFA_LOCAL,
                            [](const void* h) { return static_cast<const ifaddrmsg*>(h)->ifa_family; },
                            [](const void* h) { return static_cast<const ifaddrmsg*>(h)->ifa_scope; }};

// Closes the socket on every way out of run_dump. After an early hit this also discards the
// replies not yet read, so they cannot mix with those of the next dump.
struct SocketCloser {
  void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};
using NetlinkSocket = std::unique_ptr<mnl_socket, SocketCloser>;

// Runs one IPv4 dump on its own socket. Nothing when the dump fails or names no address; the
// whole lookup stops at a failure, so it is reported apart from "not found".
struct DumpOutcome {
  std::optional<in_addr> found;
  bool failed = false;
};

DumpOutcome run_dump(uint16_t request_type, const DumpKind& kind) {
  NetlinkSocket socket(mnl_socket_open(NETLINK_ROUTE));
  if (!socket || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) return {std::nullopt, true};
  // The kernel answers a dump at once; the time-out only guards against a netlink stack that
  // never answers, so that a start cannot hang.
  timeval patience{2, 0};
  setsockopt(mnl_socket_get_fd(socket.get()), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);

  // Serves first for the request and then for each reply: the first receive overwrites the
  // request, which must not be used after it is sent.
  std::vector<unsigned char> buffer(64 * 1024);
  nlmsghdr* request = mnl_nlmsg_put_header(buffer.data());
  request->nlmsg_type = request_type;
  request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  const uint32_t sequence = static_cast<uint32_t>(time(nullptr));
  request->nlmsg_seq = sequence;
  if (request_type == RTM_GETROUTE) {
    auto* route = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(rtmsg)));
    route->rtm_family = AF_INET;
  } else {
    auto* address = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifaddrmsg)));
    address->ifa_family = AF_INET;
  }
  if (mnl_socket_sendto(socket.get(), request, request->nlmsg_len) < 0) return {std::nullopt, true};

  for (;;) {
    const ssize_t received = mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
    // Covers the time-out as well as a reply larger than the buffer, which libmnl reports as an
    // error.
    if (received <= 0) return {std::nullopt, true};
    const DumpStep step = scan_replies({buffer.data(), static_cast<size_t>(received)}, kind);
    // The order matters: a hit and a failure both set `finished` too, so testing that first would
    // report either as a clean end without an address.
    if (step.found) return {step.found, false};
    if (step.failed) return {std::nullopt, true};
    if (step.finished) return {std::nullopt, false};
  }
}

}  // namespace

DumpStep scan_route_replies(std::span<const unsigned char> replies) {
  return scan_replies(replies, kRouteDump);
}

DumpStep scan_address_replies(std::span<const unsigned char> replies) {
  return scan_replies(replies, kAddressDump);
}

std::string dotted_quad(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

std::optional<std::string> find_lan_address() {
  const DumpOutcome routes = run_dump(RTM_GETROUTE, kRouteDump);
  if (routes.found) return dotted_quad(*routes.found);
  // A failure ends the lookup here; only a route dump that ran to its end without an address leads
  // to the second dump.
  if (routes.failed) return std::nullopt;
  const DumpOutcome addresses = run_dump(RTM_GETADDR, kAddressDump);
  if (addresses.found) return dotted_quad(*addresses.found);
  return std::nullopt;
}

}  // namespace zelvan
