// The stream of a realistic recording of the channel, for the benchmarks: a carousel of files of
// realistic sizes repeated until the size is reached, carried in PES packets on PID 6530 among
// video and audio PIDs (two video and a quarter audio packet per data packet), PAT/PMT and null
// packets, with 0.1 % of all packets lost in reception. The same seed gives the same stream.
#pragma once

#include <cstdint>
#include <functional>

#include "extractor/ts_packet.h"

namespace zelvan::bench {

struct ChannelRecordingCounts {
  uint64_t packets = 0;  // made, the lost ones included
  uint64_t lost = 0;
  uint64_t records = 0;
  uint64_t carousel_files = 0;
};

// Hands each packet that was not lost to `take`, in stream order, until `full` says so (asked
// before each packet).
ChannelRecordingCounts make_channel_recording(const std::function<bool()>& full,
                                              const std::function<void(const TsPacket&)>& take);

}  // namespace zelvan::bench
