/*
 * Makes a transport stream one data packet at a time and hands it out packet by packet. next()
 * takes from pending_ and calls step() when that is used up; step() cuts the current record into
 * PES packets and those into 184-byte pieces, and passes each piece and the packets around it
 * through emit(), which drops some. What decides the rest of the stream is held in at_, while
 * record_ and pes_ are derived from it, so restore() can set the one and rebuild the others.
 */
#include "channel_recording.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/record_builder.h"
#include "support/test_stream_builder.h"

namespace zelvan::bench {
namespace {

constexpr uint16_t kDataPid = 6530;
constexpr uint16_t kVideoPid = 0x100;
constexpr uint16_t kAudioPid = 0x101;
constexpr size_t kChunk = 4096;  // record bytes per PES packet

// Xorshift: a state of 0 would stay 0 for good, so both seeds used here are nonzero.
uint64_t next_random(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

}  // namespace

ChannelRecording::ChannelRecording() {
  // Sizes as a data broadcast carries them: many small pages and images, some documents, a few
  // large media files.
  const size_t sizes[] = {3'200,     14'500,    48'000,    120'000,    260'000, 650'000,
                          1'400'000, 2'800'000, 5'500'000, 9'000'000,  22'000,  75'000,
                          180'000,   410'000,   900'000,   16'000'000, 6'400,   33'000};
  const char* kinds[] = {"html", "jpg", "png", "pdf", "mp3", "zip"};
  for (size_t k = 0; k < std::size(sizes); ++k) {
    files_.push_back(
        {"zelvan/2026-12/item_" + std::to_string(k + 1) + "." + kinds[k % std::size(kinds)], sizes[k]});
  }
  zelvan::test::TsStreamBuilder psi(kDataPid);
  pat_pmt_ = psi.add_pat_pmt().built_packets();
  null_packet_ =
      zelvan::test::make_packet({zelvan::test::kNullPid, false, 0, false, std::string(184, '\xFF'), {}, {}});
  zelvan::test::PacketSpec filler;
  filler.payload.assign(184, '\xAA');
  // One ready packet per counter value, so that step() can pick by counter instead of building
  // filler each time.
  for (uint8_t cc = 0; cc < 16; ++cc) {
    filler.continuity_counter = cc;
    filler.pid = kVideoPid;
    video_.push_back(zelvan::test::make_packet(filler));
    filler.pid = kAudioPid;
    audio_.push_back(zelvan::test::make_packet(filler));
  }
  at_.random = 0x9E3779B97F4A7C15ULL;
  at_.counts.carousel_files = files_.size();
  pending_.reserve(16);
}

void ChannelRecording::restore(const Mark& mark) {
  at_ = mark;
  pending_.clear();
  pending_at_ = 0;
  record_.clear();
  // Both offsets are 0 only between records. There record_ stays empty, so that step() builds the
  // next record and counts it; building it here would leave it out of the count.
  if (at_.record_at != 0 || at_.pes_at != 0) {
    build_record();
    build_pes();
  }
}

void ChannelRecording::build_record() {
  std::string body(files_[at_.file].size, '\0');
  // Seeded by the file's index alone, so each repetition carries the same bytes and restore() can
  // rebuild them.
  uint64_t content = 0x1234567ULL + at_.file;
  // Whole words only: a body of 14,500 bytes is filled up to 14,496 and its last four bytes stay
  // zero.
  for (size_t k = 0; k + 8 <= body.size(); k += 8) {
    const uint64_t v = next_random(content);
    std::memcpy(body.data() + k, &v, 8);
  }
  record_ = zelvan::test::record_bytes(files_[at_.file].name, body);
}

void ChannelRecording::build_pes() {
  pes_ = zelvan::test::pes_packet(std::string_view(record_).substr(at_.record_at, kChunk));
}

void ChannelRecording::emit(const TsPacket& packet) {
  ++at_.counts.packets;
  // One draw per packet from the state in at_, so the same packets are lost again after a restore.
  if (next_random(at_.random) % 1000 == 0) {  // 0.1 % lost in reception
    ++at_.counts.lost;
    return;
  }
  pending_.push_back(packet);
}

// Loops because a step whose packets are all lost leaves pending_ empty.
const TsPacket& ChannelRecording::next() {
  while (pending_at_ == pending_.size()) step();
  ++at_.packets_taken;
  return pending_[pending_at_++];
}

void ChannelRecording::step() {
  pending_.clear();
  pending_at_ = 0;
  if (record_.empty()) {
    build_record();
    ++at_.counts.records;
    at_.record_at = 0;
    at_.pes_at = 0;
    build_pes();
  }
  zelvan::test::PacketSpec layout;
  layout.pid = kDataPid;
  layout.payload_unit_start = at_.pes_at == 0;
  layout.continuity_counter = at_.data_cc;
  // Advances even if emit() drops the packet, so a loss shows as a gap in the counter.
  at_.data_cc = static_cast<uint8_t>((at_.data_cc + 1) & 0x0F);
  layout.payload = pes_.substr(at_.pes_at, 184);
  emit(zelvan::test::make_packet(layout));
  // Around the data: video (2 per data packet), audio, nulls, and the tables now and then.
  for (at_.video_due += 2.0; at_.video_due >= 1.0; at_.video_due -= 1.0) {
    emit(video_[at_.video_cc]);
    at_.video_cc = static_cast<uint8_t>((at_.video_cc + 1) & 0x0F);
  }
  // The fraction carries over between steps: 0.25 a step gives one audio packet every fourth data
  // packet.
  for (at_.audio_due += 0.25; at_.audio_due >= 1.0; at_.audio_due -= 1.0) {
    emit(audio_[at_.audio_cc]);
    at_.audio_cc = static_cast<uint8_t>((at_.audio_cc + 1) & 0x0F);
  }
  for (at_.null_due += 0.05; at_.null_due >= 1.0; at_.null_due -= 1.0) emit(null_packet_);
  // Looked at once per step, with lost packets in the count, so the tables do not come at an even
  // spacing.
  if (at_.counts.packets % 4000 == 0) {
    // A copy, since the counter is written into it. The packets of one round share a counter
    // value.
    for (TsPacket t : pat_pmt_) {
      t[3] = static_cast<uint8_t>((t[3] & 0xF0) | at_.psi_counter);
      emit(t);
    }
    at_.psi_counter = static_cast<uint8_t>((at_.psi_counter + 1) & 0x0F);
  }
  // Where the next data packet comes from.
  at_.pes_at += 184;
  // A record of 10,000 bytes goes out as chunks at 0, 4096 and 8192, the last of 1,808 bytes.
  if (at_.pes_at < pes_.size()) return;
  at_.pes_at = 0;
  at_.record_at += kChunk;
  if (at_.record_at < record_.size()) {
    build_pes();
    return;
  }
  at_.record_at = 0;
  at_.file = (at_.file + 1) % files_.size();
  // An empty record_ tells the next step to start a new record.
  record_.clear();
}

// The counts cover whole steps, so they may include a few packets that were made but not handed to
// `take`.
ChannelRecordingCounts make_channel_recording(const std::function<bool()>& full,
                                              const std::function<void(const TsPacket&)>& take) {
  ChannelRecording channel;
  while (!full()) take(channel.next());
  return channel.counts();
}

}  // namespace zelvan::bench
