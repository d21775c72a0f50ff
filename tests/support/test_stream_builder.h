// Builds transport-stream bytes for tests and benchmarks: data carried in PES packets on a chosen
// PID, PAT/PMT, other PIDs, null packets, 192- and 204-byte units, and damage (dropped and
// repeated packets, discontinuity marks, counter jumps, garbage, a cut end), plus writing the
// bytes to files or to part files split at any byte offset.
//
//   TsStreamBuilder b(6530);
//   b.add_pat_pmt().add_data(record_bytes("a.txt", "hello"));
//   size_t first = b.packet_count();
//   b.add_data(more);            // packets first, first + 1, ... on the data PID
//   b.drop_packet(first + 1);
//   std::string bytes = b.unit_size(192).build();
//   auto parts = write_parts(dir, bytes, {1000, 5000});   // part_1.ts, part_2.ts, part_3.ts
//
// Packet indices count every packet added (all PIDs), in the order of adding, from 0; damage by
// index applies when build() runs. Continuity counters run per PID in the order packets are
// added, so a dropped packet leaves a gap and a repeated one carries the same counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/ts_packet.h"

namespace zelvan::test {

inline constexpr uint16_t kNullPid = 0x1FFF;

// One packet from its fields. Unless overridden, the adaptation field is there only when needed
// (a payload shorter than 184 bytes, or a discontinuity mark) and fills the room before the
// payload with stuffing, so the payload always ends the packet.
struct PacketSpec {
  uint16_t pid = 0;
  bool payload_unit_start = false;
  uint8_t continuity_counter = 0;
  bool discontinuity = false;
  std::string payload;  // at most 184 bytes (182 with a discontinuity mark)
  // Raw overrides for malformed packets: the control bits as given, and the adaptation field's
  // length byte as given (the payload then starts after it, if it fits at all).
  std::optional<uint8_t> adaptation_field_control;
  std::optional<uint8_t> adaptation_field_length;
};
TsPacket make_packet(const PacketSpec& layout);

// How add_data wraps data into PES packets.
struct PesOptions {
  uint8_t stream_id = 0xBD;        // private_stream_1
  uint8_t header_data_length = 0;  // optional-field bytes (stuffing) after the 9 fixed bytes
  bool ac3_prefix = false;         // 0B 77 and five more bytes before the data
  size_t data_per_pes = 2048;      // data bytes per PES packet (at least 1)
};

// A PES packet holding `data`: header, optional AC-3 prefix, data.
std::string pes_packet(std::string_view data, const PesOptions& options = {});

// The 7 bytes the AC-3 prefix adds: the sync word 0B 77 and five header bytes.
inline constexpr std::string_view kAc3Prefix{"\x0B\x77\x12\x34\x14\x40\x00", 7};

class TsStreamBuilder {
 public:
  explicit TsStreamBuilder(uint16_t data_pid = 6530);

  uint16_t data_pid() const { return data_pid_; }
  TsStreamBuilder& pes_options(const PesOptions& options);

  // Data in PES packets on the data PID; a PES header only ever sits in a packet with
  // payload_unit_start, and the last packet of each PES packet is padded by stuffing.
  TsStreamBuilder& add_data(std::string_view data);
  // Data as bare payloads on `pid` (the data PID by default): no PES framing, no
  // payload_unit_start, 184 bytes a packet, the last one padded by stuffing.
  TsStreamBuilder& add_bare_payload(std::string_view data, std::optional<uint16_t> pid = {});
  // One packet as given; unless keep_counter, its continuity counter continues the PID's count.
  TsStreamBuilder& add_packet(PacketSpec layout, bool keep_counter = false);

  // PAT on PID 0 naming `pmt_pid`, and a PMT listing the data PID as stream_type 0x06.
  TsStreamBuilder& add_pat_pmt(uint16_t pmt_pid = 0x1000, uint16_t program_number = 1);
  // Packets of another PID with filler payloads (0xAA), counters running.
  TsStreamBuilder& add_other_pid(uint16_t pid, size_t count);
  TsStreamBuilder& add_null_packets(size_t count);

  // The next packet on the data PID carries the discontinuity mark.
  TsStreamBuilder& mark_next_discontinuity();
  // The next packet on the data PID gets this continuity counter (later ones follow it).
  TsStreamBuilder& set_next_counter(uint8_t counter);

  // Damage, applied by build().
  TsStreamBuilder& drop_packet(size_t index);
  TsStreamBuilder& duplicate_packet(size_t index);
  // Bytes written as they are, before the next packet added (outside any unit).
  TsStreamBuilder& add_garbage(std::string_view bytes);
  // Cuts this many bytes off the end of the built stream.
  TsStreamBuilder& truncate_end(size_t bytes);

  // 188, 192 (4 bytes before each packet) or 204 (16 bytes after each packet).
  TsStreamBuilder& unit_size(size_t size);

  size_t packet_count() const { return copies_.size(); }
  TsPacket packet(size_t index) const;
  // The packets build() writes (drops and repeats applied), without units or garbage.
  std::vector<TsPacket> built_packets() const;

  std::string build() const;

 private:
  uint8_t take_counter(uint16_t pid);
  void append(const TsPacket& packet);

  uint16_t data_pid_;
  PesOptions pes_;
  size_t unit_size_ = kTsPacketSize;
  size_t truncate_ = 0;
  bool next_discontinuity_ = false;
  std::vector<uint8_t> counters_;  // next counter per PID
  std::string packets_;            // every packet added, 188 bytes each
  std::vector<uint8_t> copies_;    // how often build() writes each packet
  struct Garbage {
    size_t before_packet;
    std::string bytes;
  };
  std::vector<Garbage> garbage_;
};

// Splits `bytes` at the ascending `offsets` and writes the pieces to dir/<stem>_1.ts,
// dir/<stem>_2.ts, ...; an offset may repeat or sit at either end (an empty part).
std::vector<std::filesystem::path> write_parts(const std::filesystem::path& dir, std::string_view bytes,
                                               const std::vector<size_t>& offsets,
                                               std::string_view stem = "part");

}  // namespace zelvan::test
