// PayloadFilter: keeps the packets of the followed PID, checks their continuity counters, drops
// repeated packets and hands out each packet's data bytes, with the adaptation field and, at the
// start of a PES packet of stream_id 0xBD, the PES header and an AC-3 style prefix stripped.
//
//   PayloadFilter filter(pid);
//   FilterVerdict v = filter.accept(packet);
//   if (v.continuity_break && parser.in_record()) parser.mark_damaged();
//   if (!v.data.empty()) parser.feed(v.data);
//
// Continuity: the first packet with a payload, and any packet carrying the discontinuity mark,
// is taken as it comes and sets the reference counter. Otherwise a counter equal to the last one
// is a repeated packet (dropped, counted), and anything but last + 1 (mod 16) is a break
// (counted, the packet still used). Packets without a payload never touch the counters' state.
//
// Threading: one thread owns a filter. accept works in place and allocates nothing.
#pragma once

#include <cstdint>
#include <span>

#include "extractor/ts_packet.h"

namespace zelvan {

struct PacketCounters {
  uint64_t total_packets = 0, matched_pid_packets = 0, cc_discontinuities = 0,
           duplicate_packets_skipped = 0;
  bool operator==(const PacketCounters&) const = default;
};

struct FilterVerdict {
  bool followed = false;          // the packet is of the followed PID
  bool continuity_break = false;  // a continuity break was counted for this packet
  // Empty: no data. Otherwise 1 to 184 bytes, a view into the packet given to accept.
  std::span<const uint8_t> data;
};

class PayloadFilter {
 public:
  explicit PayloadFilter(uint16_t pid) : pid_(pid) {}

  // The returned view lives as long as `packet` keeps its bytes.
  FilterVerdict accept(const TsPacket& packet);

  const PacketCounters& counters() const { return counters_; }

 private:
  uint16_t pid_;
  bool first_ = true;
  uint8_t last_counter_ = 0;
  PacketCounters counters_;
};

}  // namespace zelvan
