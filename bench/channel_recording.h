// The stream of a realistic recording of the channel, for the benchmarks: a carousel of files of
// realistic sizes repeated until the size is reached, carried in PES packets on PID 6530 among
// video and audio PIDs (two video and a quarter audio packet per data packet), PAT/PMT and null
// packets, with 0.1 % of all packets lost in reception. The same seed gives the same stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "extractor/ts_packet.h"

namespace zelvan::bench {

struct ChannelRecordingCounts {
  uint64_t packets = 0;  // made, the lost ones included
  uint64_t lost = 0;
  uint64_t records = 0;
  uint64_t carousel_files = 0;
};

// The channel, packet by packet, as long as it is asked (it never ends). A `Mark` is where the
// stream stood between two packets, small enough to keep thousands of: `restore` goes back to
// it, so a reader can jump back in a stream far too long to keep (the synthetic recording file
// system).
class ChannelRecording {
 public:
  struct Mark {
    uint64_t packets_taken = 0;  // packets handed out before the mark
    size_t file = 0;             // the carousel file being sent
    size_t record_at = 0;        // its record's 4096-byte chunk in flight
    size_t pes_at = 0;           // the next packet's offset in that chunk's PES packet
    uint8_t data_cc = 0, video_cc = 0, audio_cc = 0, psi_counter = 0;
    double video_due = 0, audio_due = 0, null_due = 0;
    uint64_t random = 0;
    ChannelRecordingCounts counts;
  };

  ChannelRecording();

  // The next packet that was not lost; valid until the next call.
  const TsPacket& next();
  const ChannelRecordingCounts& counts() const { return at_.counts; }
  uint64_t packets_taken() const { return at_.packets_taken; }

  // Only between two calls of next() that started a new data packet (at_mark_point() true).
  bool at_mark_point() const { return pending_at_ == pending_.size(); }
  Mark mark() const { return at_; }
  void restore(const Mark& mark);

 private:
  struct CarouselFile {
    std::string name;
    size_t size;
  };
  void step();  // the next data packet and the packets around it, into pending_
  void emit(const TsPacket& packet);
  void build_record();
  void build_pes();

  std::vector<CarouselFile> files_;
  std::vector<TsPacket> pat_pmt_;
  TsPacket null_packet_{};
  std::vector<TsPacket> video_, audio_;  // by continuity counter
  Mark at_;
  std::string record_;  // the record of at_.file; empty until built
  std::string pes_;
  std::vector<TsPacket> pending_;
  size_t pending_at_ = 0;
};

// Hands each packet that was not lost to `take`, in stream order, until `full` says so (asked
// before each packet).
ChannelRecordingCounts make_channel_recording(const std::function<bool()>& full,
                                              const std::function<void(const TsPacket&)>& take);

}  // namespace zelvan::bench
