#include "extractor/payload_filter.h"

namespace zelvan {

// After the PES header (and after the AC-3 prefix in a stream that carries it) when stream_id is
// 0xBD and the header ends inside the packet; otherwise the payload is passed on whole, and the
// packet opens no PES packet that the data could be counted against.
size_t PayloadFilter::read_pes_start(PacketBytes p, size_t offset, FilterVerdict& verdict) {
  if (offset > 179) return offset;
  if (p[offset] != 0x00 || p[offset + 1] != 0x00 || p[offset + 2] != 0x01 || p[offset + 3] != 0xBD) {
    return offset;
  }
  const size_t header_data_length = p[offset + 8];
  size_t start = offset + 9 + header_data_length;
  const bool has_prefix = start <= 186 && p[start] == 0x0B && p[start + 1] == 0x77;
  if (prefix_ == Prefix::undecided && start <= 186) {
    prefix_ = has_prefix ? Prefix::carried : Prefix::absent;
  }
  const bool strip = has_prefix && prefix_ == Prefix::carried;
  if (strip) start += 7;
  if (start > 187) return offset;

  verdict.pes_start = true;
  verdict.pes_header_bytes = static_cast<uint16_t>(start - offset);
  // PES_packet_length counts the bytes after itself: three header bytes, the optional fields,
  // the prefix and the data.
  const uint32_t declared = (static_cast<uint32_t>(p[offset + 4]) << 8) | p[offset + 5];
  const uint32_t overhead = 3 + static_cast<uint32_t>(header_data_length) + (strip ? 7 : 0);
  if (declared > overhead) verdict.pes_data_length = declared - overhead;
  return start;
}

}  // namespace zelvan
