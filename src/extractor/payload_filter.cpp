#include "extractor/payload_filter.h"

namespace zelvan {

namespace {

// Where the data begins in a payload that opens a PES packet: after the PES header (and after
// an AC-3 sync word with the five bytes that follow it) when stream_id is 0xBD and the header
// ends inside the packet; otherwise the payload is passed on whole.
size_t data_start(const TsPacket& p, size_t offset) {
  if (!ts_payload_unit_start(p) || offset > 179) return offset;
  if (p[offset] != 0x00 || p[offset + 1] != 0x00 || p[offset + 2] != 0x01 || p[offset + 3] != 0xBD) {
    return offset;
  }
  size_t start = offset + 9 + p[offset + 8];
  if (start <= 186 && p[start] == 0x0B && p[start + 1] == 0x77) start += 7;
  return start <= 187 ? start : offset;
}

}  // namespace

FilterVerdict PayloadFilter::accept(const TsPacket& packet) {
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

  const size_t start = data_start(packet, offset);
  last_counter_ = counter;
  first_ = false;
  verdict.data = std::span<const uint8_t>(packet.data() + start, kTsPacketSize - start);
  return verdict;
}

}  // namespace zelvan
