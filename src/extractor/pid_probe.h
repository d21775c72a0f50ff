// The PID probe: before the main pass, decides which of the two PIDs the broadcaster uses carries
// the file records, by counting record magics (CA FE C0 DE F0 0D) in each candidate's payload
// bytes over the first packets of every recording.
//
// The probe is a pass of its own: a fresh TsReader per recording, at most
// probe_packet_limit(count) packets of each, no continuity checks, no PES header stripping.
// Errors only end the probe of that recording; nothing is reported. A magic may straddle packets
// and recordings (each candidate's last six payload bytes live for the whole probe).
//
// Threading: a plain function; it touches nothing but the recordings it reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace zelvan {

inline constexpr uint16_t kPrimaryPid = 6530, kSecondaryPid = 258;

// Packets probed per recording: 400 000 shared among the recordings, but at least 50 000 each.
uint64_t probe_packet_limit(size_t recording_count);

// The first candidate (kPrimaryPid, then kSecondaryPid) with a magic seen; kPrimaryPid when
// neither has one or the list is empty. A recording is probed over at most
// probe_packet_limit(count) packets, or as many bytes as they fill in 204-byte units when it
// holds fewer. A set `cancel_flag` ends the probe at once with kPrimaryPid: the run that asked
// for it is over anyway.
uint16_t probe_pid(const std::vector<std::filesystem::path>& sources,
                   const std::atomic<bool>* cancel_flag = nullptr);

}  // namespace zelvan
