/*
 * Builds a transport stream in two stages. The add calls cut data into packets, number them per
 * PID and store them at once; drops, duplicates, garbage, the unit size and the final cut are only
 * noted, and build() applies them while writing out. Packet indexes therefore stay stable, and a
 * drop leaves a real gap in the counters. Settings such as the PES options or a marked
 * discontinuity affect only packets added after them, so the order of calls matters.
 */
#include "test_stream_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "file_bytes.h"

namespace zelvan::test {

namespace {

// What is left after the 4-byte packet header: 184 bytes.
constexpr size_t kMaxPayload = kTsPacketSize - 4;

// CRC-32/MPEG-2, as PSI sections carry it.
uint32_t mpeg_crc32(std::string_view bytes) {
  // Bits go in highest first and the result is not inverted, so a CRC run over a section including
  // its own CRC ends at 0.
  uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) {
    crc ^= static_cast<uint32_t>(static_cast<uint8_t>(c)) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

void put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

// table_id, then the long-form section syntax around `body`, ending in the CRC.
std::string psi_section(uint8_t table_id, uint16_t id_extension, std::string_view body) {
  std::string section;
  section.push_back(static_cast<char>(table_id));
  // The length counts what follows it: 5 bytes of fixed fields, the body and 4 of CRC. A 4-byte
  // PAT body gives 13, written as 0xB00D.
  put16(section, static_cast<uint16_t>(0xB000 | (5 + body.size() + 4)));  // syntax 1, length
  put16(section, id_extension);
  section.push_back(static_cast<char>(0xC1));  // version 0, current
  section.push_back(0);                        // section_number
  section.push_back(0);                        // last_section_number
  section.append(body);
  const uint32_t crc = mpeg_crc32(section);
  for (int shift = 24; shift >= 0; shift -= 8) section.push_back(static_cast<char>(crc >> shift));
  return section;
}

std::string no_sync_bytes(std::string bytes) {
  std::replace(bytes.begin(), bytes.end(), static_cast<char>(kTsSyncByte), '\x48');
  return bytes;
}

}  // namespace

TsPacket make_packet(const PacketSpec& layout) {
  const size_t size = layout.payload.size();
  // The discontinuity flag needs an adaptation field of at least a length and a flags byte, which
  // leaves 182. An explicit field length skips the check below, and the payload is then clipped to
  // the packet.
  const size_t room = layout.discontinuity ? kMaxPayload - 2 : kMaxPayload;
  if (size > room && !layout.adaptation_field_length) {
    throw std::invalid_argument("payload does not fit in one packet");
  }
  TsPacket p;
  p.fill(0xFF);
  p[0] = kTsSyncByte;
  p[1] = static_cast<uint8_t>((layout.payload_unit_start ? 0x40 : 0) | ((layout.pid >> 8) & 0x1F));
  p[2] = static_cast<uint8_t>(layout.pid & 0xFF);
  // A short payload is pushed to the packet's end by an adaptation field. 100 bytes give length 83
  // and start 88; 183 bytes give length 0, the length byte alone, with no flags byte.
  const bool needs_field = layout.discontinuity || size < kMaxPayload;
  const uint8_t control = layout.adaptation_field_control.value_or(needs_field ? (size ? 3 : 2) : 1) & 0x03;
  p[3] = static_cast<uint8_t>((control << 4) | (layout.continuity_counter & 0x0F));

  size_t start = 4;
  if (control & 0x02) {
    const uint8_t length =
        layout.adaptation_field_length.value_or(static_cast<uint8_t>(kMaxPayload - 1 - size));
    p[4] = length;
    if (length >= 1) p[5] = layout.discontinuity ? 0x80 : 0x00;
    start = 5 + static_cast<size_t>(length);
  }
  // An overridden length can put the start past the packet's end, where the subtraction would
  // wrap; no payload is copied then.
  if (start < kTsPacketSize) {
    std::memcpy(p.data() + start, layout.payload.data(), std::min(size, kTsPacketSize - start));
  }
  return p;
}

std::string pes_packet(std::string_view data, const PesOptions& options) {
  std::string pes("\x00\x00\x01", 3);
  pes.push_back(static_cast<char>(options.stream_id));
  const size_t rest =
      3 + options.header_data_length + (options.ac3_prefix ? kAc3Prefix.size() : 0) + data.size();
  // Counts the bytes after this field, so 100 bytes of data with no prefix or extra header give
  // 103. A size over 16 bits is written as 0, meaning unspecified.
  put16(pes, rest <= 0xFFFF ? static_cast<uint16_t>(rest) : 0);
  pes.push_back(static_cast<char>(0x80));  // marker bits, no scrambling
  pes.push_back(0x00);                     // no PTS or other optional fields
  pes.push_back(static_cast<char>(options.header_data_length));
  pes.append(options.header_data_length, '\xFF');
  if (options.ac3_prefix) pes.append(kAc3Prefix);
  pes.append(data);
  return pes;
}

TsStreamBuilder::TsStreamBuilder(uint16_t data_pid) : data_pid_(data_pid), counters_(8192, 0) {}

TsStreamBuilder& TsStreamBuilder::pes_options(const PesOptions& options) {
  pes_ = options;
  // add_data steps by this value and would never finish with 0.
  if (pes_.data_per_pes == 0) pes_.data_per_pes = 1;
  return *this;
}

uint8_t TsStreamBuilder::take_counter(uint16_t pid) {
  uint8_t& next = counters_[pid & 0x1FFF];
  const uint8_t counter = next;
  next = static_cast<uint8_t>((next + 1) & 0x0F);
  return counter;
}

void TsStreamBuilder::append(const TsPacket& packet) {
  packets_.append(reinterpret_cast<const char*>(packet.data()), packet.size());
  // One entry per stored packet: how often build() writes it.
  copies_.push_back(1);
}

TsStreamBuilder& TsStreamBuilder::add_packet(PacketSpec layout, bool keep_counter) {
  // The mark waits for the next packet on the data PID; other PIDs leave it pending.
  if (layout.pid == data_pid_ && next_discontinuity_) {
    layout.discontinuity = true;
    next_discontinuity_ = false;
  }
  // With keep_counter the caller's value goes out and the PID's count stays put. Otherwise, adding
  // 15 modulo 16 steps back one: with 5 due next, a packet without payload carries 4.
  if (!keep_counter) {
    const bool has_payload = layout.adaptation_field_control ? (*layout.adaptation_field_control & 1) != 0
                                                             : !layout.payload.empty();
    // A packet without payload repeats the last counter instead of advancing it.
    layout.continuity_counter = has_payload
                                    ? take_counter(layout.pid)
                                    : static_cast<uint8_t>((counters_[layout.pid & 0x1FFF] + 15) & 0x0F);
  }
  append(make_packet(layout));
  return *this;
}

TsStreamBuilder& TsStreamBuilder::add_data(std::string_view data) {
  PacketSpec layout;
  layout.pid = data_pid_;
  for (size_t at = 0; at < data.size(); at += pes_.data_per_pes) {
    const std::string pes = pes_packet(data.substr(at, pes_.data_per_pes), pes_);
    for (size_t used = 0; used < pes.size();) {
      // add_packet will set the pending flag on this packet, so the cut must already leave its 2
      // bytes free; a full 184 would make make_packet throw.
      const size_t room = next_discontinuity_ ? kMaxPayload - 2 : kMaxPayload;
      const size_t take = std::min(room, pes.size() - used);
      layout.payload_unit_start = used == 0;
      layout.payload.assign(pes, used, take);
      add_packet(layout);
      used += take;
    }
  }
  return *this;
}

TsStreamBuilder& TsStreamBuilder::add_bare_payload(std::string_view data, std::optional<uint16_t> pid) {
  PacketSpec layout;
  layout.pid = pid.value_or(data_pid_);
  for (size_t used = 0; used < data.size();) {
    // Only the data PID uses up the mark, so other PIDs keep the full room.
    const size_t room = (layout.pid == data_pid_ && next_discontinuity_) ? kMaxPayload - 2 : kMaxPayload;
    const size_t take = std::min(room, data.size() - used);
    layout.payload.assign(data.substr(used, take));
    add_packet(layout);
    used += take;
  }
  return *this;
}

TsStreamBuilder& TsStreamBuilder::add_pat_pmt(uint16_t pmt_pid, uint16_t program_number) {
  std::string pat_body;
  put16(pat_body, program_number);
  // The PID fills the low 13 bits under three set reserved bits: 0x100 becomes 0xE100.
  put16(pat_body, static_cast<uint16_t>(0xE000 | pmt_pid));
  std::string pmt_body;
  put16(pmt_body, static_cast<uint16_t>(0xE000 | kNullPid));  // no PCR PID
  put16(pmt_body, 0xF000);                                    // no program descriptors
  pmt_body.push_back(0x06);                                   // PES packets with private data
  put16(pmt_body, static_cast<uint16_t>(0xE000 | data_pid_));
  put16(pmt_body, 0xF000);  // no stream descriptors

  for (const auto& [pid, section] : {std::pair{uint16_t{0}, psi_section(0x00, 1, pat_body)},
                                     std::pair{pmt_pid, psi_section(0x02, program_number, pmt_body)}}) {
    PacketSpec layout;
    layout.pid = pid;
    layout.payload_unit_start = true;
    layout.payload = std::string(1, '\0') + section;  // pointer_field 0
    // Filling the payload with 0xFF, the stuffing after a section, avoids an adaptation field.
    layout.payload.resize(kMaxPayload, '\xFF');
    add_packet(layout);
  }
  return *this;
}

TsStreamBuilder& TsStreamBuilder::add_other_pid(uint16_t pid, size_t count) {
  PacketSpec layout;
  layout.pid = pid;
  layout.payload.assign(kMaxPayload, '\xAA');
  for (size_t i = 0; i < count; ++i) add_packet(layout);
  return *this;
}

TsStreamBuilder& TsStreamBuilder::add_null_packets(size_t count) {
  PacketSpec layout;
  layout.pid = kNullPid;
  layout.payload.assign(kMaxPayload, '\xFF');
  const TsPacket packet = make_packet(layout);
  // Bypasses add_packet, so the packets are identical and no counter moves.
  for (size_t i = 0; i < count; ++i) append(packet);
  return *this;
}

TsStreamBuilder& TsStreamBuilder::mark_next_discontinuity() {
  next_discontinuity_ = true;
  return *this;
}

TsStreamBuilder& TsStreamBuilder::set_next_counter(uint8_t counter) {
  counters_[data_pid_ & 0x1FFF] = counter & 0x0F;
  return *this;
}

TsStreamBuilder& TsStreamBuilder::drop_packet(size_t index) {
  // The packet keeps its slot and its counter is already spent, so the output shows a loss. An
  // unknown index throws std::out_of_range.
  copies_.at(index) = 0;
  return *this;
}

TsStreamBuilder& TsStreamBuilder::duplicate_packet(size_t index) {
  copies_.at(index) = 2;
  return *this;
}

TsStreamBuilder& TsStreamBuilder::add_garbage(std::string_view bytes) {
  // Tied to the number of packets so far, so the list is already in the order build() walks it.
  garbage_.push_back({packet_count(), std::string(bytes)});
  return *this;
}

TsStreamBuilder& TsStreamBuilder::truncate_end(size_t bytes) {
  truncate_ = bytes;
  return *this;
}

TsStreamBuilder& TsStreamBuilder::unit_size(size_t size) {
  if (size != 188 && size != 192 && size != 204) throw std::invalid_argument("unit size");
  unit_size_ = size;
  return *this;
}

TsPacket TsStreamBuilder::packet(size_t index) const {
  TsPacket p;
  // The index must be below packet_count(); it is not checked here.
  std::memcpy(p.data(), packets_.data() + index * kTsPacketSize, kTsPacketSize);
  return p;
}

std::vector<TsPacket> TsStreamBuilder::built_packets() const {
  std::vector<TsPacket> out;
  for (size_t i = 0; i < packet_count(); ++i) {
    // Drops and duplicates count here, but garbage, unit padding and the final cut do not.
    for (uint8_t c = 0; c < copies_[i]; ++c) out.push_back(packet(i));
  }
  return out;
}

std::string TsStreamBuilder::build() const {
  std::string out;
  out.reserve(packet_count() * unit_size_);
  size_t next_garbage = 0;
  uint32_t written = 0;
  // One pass beyond the last packet, for garbage added after it.
  for (size_t i = 0; i <= packet_count(); ++i) {
    while (next_garbage < garbage_.size() && garbage_[next_garbage].before_packet == i) {
      out.append(garbage_[next_garbage++].bytes);
    }
    if (i == packet_count()) break;
    // `written` counts packets put out, so a duplicate's second copy advances the prefix and a
    // dropped packet does not.
    for (uint8_t c = 0; c < copies_[i]; ++c, ++written) {
      if (unit_size_ == 192) {
        // A timestamp-like prefix that never holds a sync byte.
        const char prefix[4] = {0x10, static_cast<char>(written >> 16), static_cast<char>(written >> 8),
                                static_cast<char>(written)};
        out.append(no_sync_bytes(std::string(prefix, 4)));
      }
      out.append(packets_, i * kTsPacketSize, kTsPacketSize);
      if (unit_size_ == 204) out.append(16, '\x00');
    }
  }
  // Cuts the finished bytes, garbage and padding included; a cut longer than the stream leaves it
  // empty.
  out.resize(out.size() - std::min(truncate_, out.size()));
  return out;
}

std::vector<std::filesystem::path> write_parts(const std::filesystem::path& dir, std::string_view bytes,
                                               const std::vector<size_t>& offsets, std::string_view stem) {
  std::vector<std::filesystem::path> parts;
  size_t from = 0;
  for (size_t i = 0; i <= offsets.size(); ++i) {
    // Clamping keeps the parts in order and covers every byte once. For 10 bytes, offsets {4, 2}
    // give parts of 4, 0 and 6 bytes; with no offsets there is one part.
    const size_t to = i < offsets.size() ? std::clamp(offsets[i], from, bytes.size()) : bytes.size();
    parts.push_back(dir / (std::string(stem) + "_" + std::to_string(i + 1) + ".ts"));
    write_file(parts.back(), bytes.substr(from, to - from));
    from = to;
  }
  return parts;
}

}  // namespace zelvan::test
