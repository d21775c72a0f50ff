// TsPacket: one 188-byte MPEG-2 transport-stream packet as a plain value, and PacketBytes, a
// view of one wherever it lies (the reader hands packets out in place, in its buffer), with the
// field accessors the engine needs. Nothing here allocates or checks the sync byte; the reader
// only hands out packets that start with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zelvan {

inline constexpr size_t kTsPacketSize = 188;
inline constexpr uint8_t kTsSyncByte = 0x47;
using TsPacket = std::array<uint8_t, kTsPacketSize>;
using PacketBytes = std::span<const uint8_t, kTsPacketSize>;

// 13-bit PID from bytes 1 and 2.
inline uint16_t ts_pid(PacketBytes p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }

inline bool ts_payload_unit_start(PacketBytes p) { return (p[1] & 0x40) != 0; }

// 1: payload only, 2: adaptation field only, 3: both, 0: reserved (treated as no payload).
inline uint8_t ts_adaptation_field_control(PacketBytes p) { return static_cast<uint8_t>((p[3] >> 4) & 0x03); }

inline uint8_t ts_continuity_counter(PacketBytes p) { return p[3] & 0x0F; }

// The discontinuity_indicator only exists when an adaptation field of non-zero length is there.
inline bool ts_has_discontinuity_mark(PacketBytes p) {
  return (p[3] & 0x20) != 0 && p[4] != 0 && (p[5] & 0x80) != 0;
}

// Where the payload begins; kTsPacketSize (or more) means the packet carries no payload, which
// includes an adaptation field that fills or overruns the packet.
inline size_t ts_payload_offset(PacketBytes p) {
  switch (ts_adaptation_field_control(p)) {
    case 1:
      return 4;
    case 3:
      return 5 + static_cast<size_t>(p[4]);
    default:
      return kTsPacketSize;
  }
}

}  // namespace zelvan
