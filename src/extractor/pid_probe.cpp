/*
 * Looks for record magics in the payloads of two candidate PIDs and returns the PID to follow. For
 * each recording in turn, probe_pid pulls packets from a fresh TsReader and feeds a candidate's
 * payload to that candidate's own MagicCounter. The counters outlive the readers, so a partly
 * matched magic carries on into the next packet or recording. probe_packet_limit bounds the
 * packets taken from each recording.
 */
#include "extractor/pid_probe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "extractor/record_header.h"
#include "extractor/ts_packet.h"
#include "extractor/ts_reader.h"

namespace zelvan {

void MagicCounter::push(const uint8_t* bytes, size_t size) {
  size_t i = 0;
  while (i < size) {
    if (matched_ == 0) {
      const void* start = std::memchr(bytes + i, kRecordMagic[0], size - i);
      if (!start) return;
      i = static_cast<size_t>(static_cast<const uint8_t*>(start) - bytes) + 1;
      matched_ = 1;
    } else if (bytes[i] == kRecordMagic[matched_]) {
      ++i;
      if (++matched_ == kMagicSize) {
        ++count_;
        matched_ = 0;
      }
    } else {
      // `i` stays put, so the next turn tries this same byte as a first magic byte: in CA CA FE
      // the match restarts at the second CA.
      matched_ = 0;
    }
  }
}

uint64_t probe_packet_limit(size_t recording_count) {
  constexpr uint64_t kShared = 400000, kFloor = 50000;
  if (recording_count == 0) return kShared;
  // Three recordings get 133333 packets each; beyond eight the floor applies and the total grows
  // past kShared.
  return std::max<uint64_t>(kShared / recording_count, kFloor);
}

uint16_t probe_pid(const std::vector<std::filesystem::path>& sources, const std::atomic<bool>* cancel_flag,
                   std::vector<uint8_t>* first_bytes, const RecordingFiles& files, size_t read_buffer) {
  constexpr uint16_t kCandidates[] = {kPrimaryPid, kSecondaryPid};
  MagicCounter counters[2];
  const uint64_t limit = probe_packet_limit(sources.size());
  // As many bytes as the packets take in the largest units: a recording without packets (zeros
  // where the signal died) is not searched to its end.
  const uint64_t byte_limit = limit * 204;
  TsPacket packet;
  if (first_bytes) first_bytes->clear();
  for (size_t s = 0; s < sources.size(); ++s) {
    TsReader reader({sources[s]}, files, {}, read_buffer);
    if (s == 0 && first_bytes) reader.keep_start(first_bytes, kProbeKeptBytes);
    for (uint64_t taken = 0; taken < limit;) {
      if (cancel_flag && cancel_flag->load(std::memory_order_relaxed)) return kPrimaryPid;
      const auto got = reader.next_packet(packet);
      if (!got || *got == PacketRead::ended) break;
      if (*got == PacketRead::searching) {
        // `taken` does not rise while searching, so the packet limit alone could not stop this.
        if (reader.consumed_bytes() >= byte_limit) break;
        continue;
      }
      ++taken;
      const uint16_t pid = ts_pid(packet);
      for (size_t c = 0; c < 2; ++c) {
        if (pid != kCandidates[c]) continue;
        const size_t offset = ts_payload_offset(packet);
        if (offset < kTsPacketSize) counters[c].push(packet.data() + offset, kTsPacketSize - offset);
      }
      // The first candidate wins whenever it has a magic: nothing later can change the answer.
      if (counters[0].count() > 0) return kCandidates[0];
    }
  }
  // counters[0] is still zero here, since a hit returns inside the loop, so only kSecondaryPid can
  // win.
  for (size_t c = 0; c < 2; ++c) {
    if (counters[c].count() > 0) return kCandidates[c];
  }
  return kPrimaryPid;
}

}  // namespace zelvan
