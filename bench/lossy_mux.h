// The recording as a receiver writes it: the data PID's packets among a TV programme's video
// and audio, PAT/PMT now and then, null filler, and reception loss that hits every PID alike
// (single packets at random, and bursts of 20 to 200 packets), written to a file as it goes.
//
//   LossyMux mux(file, options);
//   bool kept = mux.data(packet);   // false: the packet was lost
//   mux.nulls(30);
//   if (auto done = mux.finish(); !done) ...
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_random.h"
#include "common/result.h"
#include "extractor/ts_packet.h"

namespace zelvan::bench {

struct MuxOptions {
  uint16_t data_pid = 6530;
  double loss = 0.0;               // chance that any one packet is lost
  double bursts_per_packet = 0.0;  // chance that a loss burst starts at any one packet
  double video_per_data = 2.0;     // video packets after each data packet, on average
  double audio_per_data = 0.25;
  double nulls_per_data = 0.05;
  uint64_t tables_every = 4000;  // PAT and PMT after this many packets
  uint64_t seed = 1;
};

struct MuxCounts {
  uint64_t packets = 0;
  uint64_t lost = 0;
  uint64_t bursts = 0;
  uint64_t data_packets = 0;
  uint64_t data_lost = 0;
};

class LossyMux {
 public:
  // Writes to `out`, which stays the caller's to close.
  LossyMux(std::FILE* out, const MuxOptions& options);

  // One data packet, then whatever other packets are due; false when the data packet was lost.
  bool data(const TsPacket& packet);
  void nulls(uint64_t count);
  // Writes what is buffered; the first write error, if any.
  Result<void> finish();
  const MuxCounts& counts() const { return counts_; }

 private:
  bool emit(const TsPacket& packet);
  void other(TsPacket& templ);
  void flush();

  std::FILE* out_;
  MuxOptions options_;
  BenchRandom random_;
  MuxCounts counts_;
  uint64_t burst_left_ = 0;
  uint64_t tables_due_ = 0;
  double video_due_ = 0, audio_due_ = 0, null_due_ = 0;
  TsPacket video_{}, audio_{}, null_{};
  std::vector<TsPacket> tables_;
  std::string buffer_;
  int write_error_ = 0;
};

}  // namespace zelvan::bench
