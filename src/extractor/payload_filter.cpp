#include "extractor/payload_filter.h"

namespace zelvan {

// After the PES header (and after an AC-3 sync word with the five bytes that follow it) when
// stream_id is 0xBD and the header ends inside the packet; otherwise the payload is passed on
// whole.
size_t PayloadFilter::pes_data_start(const TsPacket& p, size_t offset) {
  if (offset > 179) return offset;
  if (p[offset] != 0x00 || p[offset + 1] != 0x00 || p[offset + 2] != 0x01 || p[offset + 3] != 0xBD) {
    return offset;
  }
  size_t start = offset + 9 + p[offset + 8];
  if (start <= 186 && p[start] == 0x0B && p[start + 1] == 0x77) start += 7;
  return start <= 187 ? start : offset;
}

}  // namespace zelvan
