// PayloadFilter: keeps the packets of the followed PID, checks their continuity counters, drops
// repeated packets and hands out each packet's data bytes, with the adaptation field and, at the
// start of a PES packet of stream_id 0xBD, the PES header (and the AC-3 style prefix, in a stream
// that carries it) stripped. It also reads what the packets tell about lost data: how many
// packets a break lost (modulo 16), the PES packet's declared data length, and whether other
// PIDs lost a burst of packets meanwhile.
//
//   PayloadFilter filter(pid);
//   FilterVerdict v = filter.accept(packet);
//   if (!v.data.empty()) aligner.add(v);
//
// Continuity: the first packet with a payload, and any packet carrying the discontinuity mark,
// is taken as it comes and sets the reference counter. Otherwise a counter equal to the last one
// with the same payload is a repeated packet (dropped, counted); the standard lets a repeat differ
// only in its adaptation field. A repeated counter with another payload means 15 packets (mod 16)
// were lost, and anything but last + 1 (mod 16) is a break too (counted, the packet still used).
// Packets without a payload never touch the counters' state.
//
// The AC-3 style prefix (0B 77 and five more bytes) is decided once per stream, at the first PES
// packet of the followed PID: a stream whose first PES data begins 0B 77 carries the prefix, and
// only then is it stripped wherever a PES packet's data begins with it. Stripping it everywhere
// cut 7 bytes out of files whose PES packets merely began with those bytes.
//
// Threading: one thread owns a filter. accept allocates nothing.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "extractor/run_counters.h"
#include "extractor/ts_packet.h"

namespace zelvan {

struct FilterVerdict {
  bool followed = false;          // the packet is of the followed PID
  bool continuity_break = false;  // a continuity break was counted for this packet
  uint8_t lost_packets = 0;       // with a break: packets lost before this one, modulo 16 (1..15)
  // Since the last packet of the followed PID, another PID lost two or more packets in a row,
  // or three PIDs lost packets: the signature of a reception burst, which may also have taken a
  // multiple of 16 packets of the followed PID without a trace in its counter. (Single packets
  // of two PIDs lost close together happen at ordinary loss rates too often to mean that.)
  bool burst_nearby = false;
  // The data opens a PES packet whose header was read.
  bool pes_start = false;
  // With pes_start: the bytes of the payload before the data (PES header and stripped prefix).
  uint16_t pes_header_bytes = 0;
  // With pes_start: the PES packet's data bytes (PES_packet_length less the header and the
  // stripped prefix), or nothing when the length is 0 (unbounded) or does not add up.
  std::optional<uint32_t> pes_data_length;
  // Empty: no data. Otherwise 1 to 184 bytes, a view into the packet given to accept.
  std::span<const uint8_t> data;
};

class PayloadFilter {
 public:
  explicit PayloadFilter(uint16_t pid) : pid_(pid) { other_counters_.fill(kUnseen); }

  // The returned view lives as long as the bytes `packet` views. Inline: it runs once per packet.
  FilterVerdict accept(PacketBytes packet) { return accept_packet(packet, false); }

  // The same without a copy of the packet, which the next packet's repeat check needs: the
  // bytes `packet` views must stay where they are, unchanged, until the next accept or
  // accept_in_place, or until hold_last_packet is called. For a caller that reads the packets
  // where the reader holds them.
  FilterVerdict accept_in_place(PacketBytes packet) { return accept_packet(packet, true); }

  // Copies the last packet given to accept_in_place, so that its bytes may move or change.
  void hold_last_packet() {
    if (last_in_place_ == nullptr) return;
    std::memcpy(last_packet_.data(), last_in_place_, kTsPacketSize);
    last_in_place_ = nullptr;
  }

  // What accept does with a packet of another PID, for a caller that wants no verdict for those
  // (most packets of a recording): counts and watches it and returns true; false, having done
  // nothing, for a packet of the followed PID, which then goes to accept.
  bool took_other_pid(PacketBytes packet) {
    if (ts_pid(packet) == pid_) return false;
    ++counters_.total_packets;
    watch_other_pid(packet);
    return true;
  }

  // The packet counters of the run (total_packets, matched_pid_packets, cc_discontinuities,
  // duplicate_packets_skipped); the others stay 0.
  const RunCounters& counters() const { return counters_; }

 private:
  static constexpr uint8_t kUnseen = 0xFF;

  FilterVerdict accept_packet(PacketBytes packet, bool in_place) {
    FilterVerdict verdict;
    if (took_other_pid(packet)) return verdict;
    verdict.followed = true;
    ++counters_.total_packets;
    ++counters_.matched_pid_packets;

    const size_t offset = ts_payload_offset(packet);
    if (offset >= kTsPacketSize) return verdict;
    const std::span<const uint8_t> payload(packet.data() + offset, kTsPacketSize - offset);

    const uint8_t counter = ts_continuity_counter(packet);
    if (!first_ && !ts_has_discontinuity_mark(packet)) {
      if (counter == last_counter_ && repeats_last_payload(payload)) {
        ++counters_.duplicate_packets_skipped;
        return verdict;
      }
      const uint8_t lost = static_cast<uint8_t>((counter - last_counter_ - 1) & 0x0F);
      if (lost != 0) {
        ++counters_.cc_discontinuities;
        verdict.continuity_break = true;
        verdict.lost_packets = lost;
      }
    }

    size_t start = offset;
    if (ts_payload_unit_start(packet)) start = read_pes_start(packet, offset, verdict);
    last_counter_ = counter;
    first_ = false;
    if (in_place) {
      last_in_place_ = packet.data();
    } else {
      // The whole packet, a copy of fixed size (a few vector moves), rather than its payload of
      // varying size (a call into memcpy on every packet of the stream).
      std::memcpy(last_packet_.data(), packet.data(), kTsPacketSize);
      last_in_place_ = nullptr;
    }
    last_payload_offset_ = offset;
    verdict.burst_nearby = burst_nearby_;
    burst_nearby_ = false;
    other_breaks_ = 0;
    verdict.data = std::span<const uint8_t>(packet.data() + start, kTsPacketSize - start);
    return verdict;
  }

  bool repeats_last_payload(std::span<const uint8_t> payload) const {
    const uint8_t* last = last_in_place_ != nullptr ? last_in_place_ : last_packet_.data();
    return payload.size() == kTsPacketSize - last_payload_offset_ &&
           std::memcmp(payload.data(), last + last_payload_offset_, payload.size()) == 0;
  }

  // Counters of the other PIDs (the null PID's mean nothing): a loss of two or more packets in a
  // row, or losses on three PIDs, between two packets of the followed PID.
  void watch_other_pid(PacketBytes packet) {
    const uint16_t pid = ts_pid(packet);
    if (pid == kNullPid || (ts_adaptation_field_control(packet) & 0x01) == 0) return;
    uint8_t& last = other_counters_[pid];
    const uint8_t counter = ts_continuity_counter(packet);
    if (last != kUnseen && !ts_has_discontinuity_mark(packet)) {
      const uint8_t lost = static_cast<uint8_t>((counter - last - 1) & 0x0F);
      if (lost != 0 && lost != 15) {  // 15: a repeated packet
        if (lost >= 2 || ++other_breaks_ >= 3) burst_nearby_ = true;
      }
    }
    last = counter;
  }

  // Where the data begins in a payload that opens a PES packet (payload_unit_start set), and
  // the PES packet's declared data length.
  size_t read_pes_start(PacketBytes packet, size_t offset, FilterVerdict& verdict);

  static constexpr uint16_t kNullPid = 0x1FFF;

  uint16_t pid_;
  bool first_ = true;
  uint8_t last_counter_ = 0;
  enum class Prefix : uint8_t { undecided, carried, absent } prefix_ = Prefix::undecided;
  // The last packet of the followed PID with a payload: where its caller holds it (given to
  // accept_in_place), or else copied here.
  const uint8_t* last_in_place_ = nullptr;
  TsPacket last_packet_{};
  size_t last_payload_offset_ = kTsPacketSize;
  std::array<uint8_t, 8192> other_counters_;
  uint32_t other_breaks_ = 0;
  bool burst_nearby_ = false;
  RunCounters counters_;
};

}  // namespace zelvan
