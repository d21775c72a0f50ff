/*
 * Builds the recording packet by packet: data() sends one data packet and then the video, audio,
 * null and table packets due after it, and each goes through emit(), which counts it, draws its
 * loss and buffers it if it survives. A write error is only remembered until finish() reports it,
 * so finish() must follow the last packet, as it also writes the rest of the buffer.
 */
#include "lossy_mux.h"

#include <cerrno>

#include "common/os_error.h"
#include "support/test_stream_builder.h"

namespace zelvan::bench {
namespace {

constexpr size_t kBuffer = 4 << 20;
constexpr uint16_t kVideoPid = 0x100;
constexpr uint16_t kAudioPid = 0x101;

TsPacket filler(uint16_t pid, char byte) {
  test::PacketSpec layout;
  layout.pid = pid;
  layout.payload.assign(184, byte);
  return test::make_packet(layout);
}

// Counters run per PID; a lost packet still takes its number, as on the air.
void advance_counter(TsPacket& packet) {
  // Only the low four bits count: 0x1F becomes 0x10, with no carry into the flags above.
  packet[3] = static_cast<uint8_t>((packet[3] & 0xF0) | ((packet[3] + 1) & 0x0F));
}

}  // namespace

LossyMux::LossyMux(std::FILE* out, const MuxOptions& options)
    : out_(out), options_(options), random_(options.seed) {
  video_ = filler(kVideoPid, '\xAA');
  audio_ = filler(kAudioPid, '\x55');
  null_ = filler(test::kNullPid, '\xFF');
  test::TsStreamBuilder psi(options.data_pid);
  tables_ = psi.add_pat_pmt().built_packets();
  buffer_.reserve(kBuffer);
}

bool LossyMux::emit(const TsPacket& packet) {
  ++counts_.packets;
  // No new burst is drawn while one runs. The packet that starts a burst is its first loss, so a
  // draw of 20 drops this one and the next 19.
  if (burst_left_ == 0 && random_.chance(options_.bursts_per_packet)) {
    burst_left_ = random_.between(20, 200);
    ++counts_.bursts;
  }
  bool lost = false;
  if (burst_left_ > 0) {
    --burst_left_;
    lost = true;
  } else {
    lost = random_.chance(options_.loss);
  }
  if (lost) {
    ++counts_.lost;
    return false;
  }
  buffer_.append(reinterpret_cast<const char*>(packet.data()), packet.size());
  if (buffer_.size() >= kBuffer) flush();
  return true;
}

void LossyMux::other(TsPacket& templ) {
  emit(templ);
  advance_counter(templ);
}

bool LossyMux::data(const TsPacket& packet) {
  ++counts_.data_packets;
  const bool kept = emit(packet);
  if (!kept) ++counts_.data_lost;
  // Fractions carry over between calls: at 0.25 per data packet, an audio packet follows every
  // fourth one.
  for (video_due_ += options_.video_per_data; video_due_ >= 1.0; video_due_ -= 1.0) other(video_);
  for (audio_due_ += options_.audio_per_data; audio_due_ >= 1.0; audio_due_ -= 1.0) other(audio_);
  for (null_due_ += options_.nulls_per_data; null_due_ >= 1.0; null_due_ -= 1.0) emit(null_);
  // The due count starts at 0, so the first tables follow the first data packet; a tables_every of
  // 0 sends none.
  if (options_.tables_every && counts_.packets >= tables_due_) {
    for (TsPacket& table : tables_) other(table);
    tables_due_ += options_.tables_every;
  }
  return kept;
}

void LossyMux::nulls(uint64_t count) {
  for (uint64_t k = 0; k < count; ++k) emit(null_);
}

void LossyMux::flush() {
  if (!buffer_.empty() && write_error_ == 0 &&
      std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) {
    // Zero means no error yet, so a failure that leaves errno unset is stored as EIO.
    write_error_ = errno ? errno : EIO;
  }
  buffer_.clear();
}

Result<void> LossyMux::finish() {
  flush();
  if (write_error_ == 0 && std::fflush(out_) != 0) write_error_ = errno ? errno : EIO;
  if (write_error_ != 0)
    return Error{"cannot write the recording: " + os_error_text(write_error_), write_error_};
  return ok();
}

}  // namespace zelvan::bench
