// The PID probe: before the main pass, decides which of the two PIDs the broadcaster uses carries
// the file records, by counting record magics (CA FE C0 DE F0 0D) in each candidate's payload
// bytes over the first packets of every recording.
//
// The probe is a pass of its own: a fresh TsReader per recording, at most
// probe_packet_limit(count) packets of each, no continuity checks, no PES header stripping.
// Errors only end the probe of that recording; nothing is reported. A magic may straddle packets
// and recordings (each candidate's last six payload bytes live for the whole probe).
//
// The probe stops as soon as the first candidate has a magic: the answer is then known, whatever
// the rest would hold. What it read of the first recording, up to kProbeKeptBytes, it hands to
// the main pass, which starts from those bytes instead of reading them from the stick again.
//
// Threading: a plain function; it touches nothing but the recordings it reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "extractor/buffer_sizes.h"
#include "extractor/recording_files.h"

namespace zelvan {

inline constexpr uint16_t kPrimaryPid = 6530, kSecondaryPid = 258;

// Counts record magics in a byte stream fed in pieces (a magic may straddle them). The first
// magic byte appears nowhere else in the magic, so a mismatch can only restart at the
// mismatching byte itself.
class MagicCounter {
 public:
  void push(const uint8_t* bytes, size_t size);
  uint64_t count() const { return count_; }
  // The last bytes fed are the start of a magic.
  bool partial() const { return matched_ > 0; }

 private:
  size_t matched_ = 0;
  uint64_t count_ = 0;
};

// Packets probed per recording: 400 000 shared among the recordings, but at least 50 000 each.
uint64_t probe_packet_limit(size_t recording_count);

// The first candidate (kPrimaryPid, then kSecondaryPid) with a magic seen; kPrimaryPid when
// neither has one or the list is empty. A recording is probed over at most
// probe_packet_limit(count) packets, or as many bytes as they fill in 204-byte units when it
// holds fewer. A set `cancel_flag` ends the probe at once with kPrimaryPid: the run that asked
// for it is over anyway.
//
// `first_bytes`, when given, receives the first bytes of the first recording as the probe read
// them (at most kProbeKeptBytes, none after a gap in them), for the main pass's TsReader.
// `read_buffer`: the size of each reader's buffer.
uint16_t probe_pid(const std::vector<std::filesystem::path>& sources,
                   const std::atomic<bool>* cancel_flag = nullptr,
                   std::vector<uint8_t>* first_bytes = nullptr,
                   const RecordingFiles& files = real_recording_files(),
                   size_t read_buffer = kReadBufferSize);

// Bytes of the first recording the probe keeps for the main pass.
inline constexpr size_t kProbeKeptBytes = 4 * 1024 * 1024;

}  // namespace zelvan
