// PayloadFilter: keeps the packets of the followed PID, checks their continuity counters, drops
// repeated packets and hands out each packet's data bytes, with the adaptation field and, at the
// start of a PES packet of stream_id 0xBD, the PES header and an AC-3 style prefix stripped.
//
//   PayloadFilter filter(pid);
//   FilterVerdict v = filter.accept(packet);
//   if (v.continuity_break) parser.mark_damaged();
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

  // The returned view lives as long as `packet` keeps its bytes. Inline: it runs once per packet.
  FilterVerdict accept(const TsPacket& packet) {
    FilterVerdict verdict;
    ++counters_.total_packets;
    if (ts_pid(packet) != pid_) return verdict;
    verdict.followed = true;
    ++counters_.matched_pid_packets;

    const size_t offset = ts_payload_offset(packet);
    if (offset >= kTsPacketSize) return verdict;

    const uint8_t counter = ts_continuity_counter(packet);
    if (!first_ && !ts_has_discontinuity_mark(packet)) {
      if (counter == last_counter_) {
        ++counters_.duplicate_packets_skipped;
        return verdict;
      }
      if (counter != ((last_counter_ + 1) & 0x0F)) {
        ++counters_.cc_discontinuities;
        verdict.continuity_break = true;
      }
    }

    const size_t start = ts_payload_unit_start(packet) ? pes_data_start(packet, offset) : offset;
    last_counter_ = counter;
    first_ = false;
    verdict.data = std::span<const uint8_t>(packet.data() + start, kTsPacketSize - start);
    return verdict;
  }

  const PacketCounters& counters() const { return counters_; }

 private:
  // Where the data begins in a payload that opens a PES packet (payload_unit_start set).
  static size_t pes_data_start(const TsPacket& packet, size_t offset);

  uint16_t pid_;
  bool first_ = true;
  uint8_t last_counter_ = 0;
  PacketCounters counters_;
};

}  // namespace zelvan
