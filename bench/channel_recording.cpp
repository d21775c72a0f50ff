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

struct Random {
  uint64_t state;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

struct CarouselFile {
  std::string name;
  size_t size;
};

// Sizes as a data broadcast carries them: many small pages and images, some documents, a few
// large media files.
std::vector<CarouselFile> carousel() {
  const size_t sizes[] = {3'200,     14'500,    48'000,    120'000,    260'000, 650'000,
                          1'400'000, 2'800'000, 5'500'000, 9'000'000,  22'000,  75'000,
                          180'000,   410'000,   900'000,   16'000'000, 6'400,   33'000};
  const char* kinds[] = {"html", "jpg", "png", "pdf", "mp3", "zip"};
  std::vector<CarouselFile> files;
  for (size_t k = 0; k < std::size(sizes); ++k) {
    files.push_back(
        {"zelvan/2026-12/item_" + std::to_string(k + 1) + "." + kinds[k % std::size(kinds)], sizes[k]});
  }
  return files;
}

}  // namespace

ChannelRecordingCounts make_channel_recording(const std::function<bool()>& full,
                                              const std::function<void(const TsPacket&)>& take) {
  zelvan::test::TsStreamBuilder psi(kDataPid);
  const std::vector<TsPacket> pat_pmt = psi.add_pat_pmt().built_packets();
  uint8_t psi_counter = 0;

  const std::vector<CarouselFile> files = carousel();
  Random random{0x9E3779B97F4A7C15ULL};
  ChannelRecordingCounts counts;
  counts.carousel_files = files.size();
  uint8_t data_cc = 0, video_cc = 0, audio_cc = 0;
  double video_due = 0, audio_due = 0, null_due = 0;
  zelvan::test::PacketSpec filler;
  filler.payload.assign(184, '\xAA');
  const TsPacket null_packet =
      zelvan::test::make_packet({zelvan::test::kNullPid, false, 0, false, std::string(184, '\xFF'), {}, {}});

  auto emit = [&](const TsPacket& packet) {
    ++counts.packets;
    if (random.next() % 1000 == 0) {  // 0.1 % lost in reception
      ++counts.lost;
      return;
    }
    take(packet);
  };
  auto other = [&](uint16_t pid, uint8_t& cc) {
    filler.pid = pid;
    filler.continuity_counter = cc;
    cc = static_cast<uint8_t>((cc + 1) & 0x0F);
    emit(zelvan::test::make_packet(filler));
  };

  std::string body;
  while (!full()) {
    for (size_t f = 0; f < files.size() && !full(); ++f) {
      body.resize(files[f].size);
      Random content{0x1234567ULL + f};
      for (size_t k = 0; k + 8 <= body.size(); k += 8) {
        const uint64_t v = content.next();
        std::memcpy(body.data() + k, &v, 8);
      }
      const std::string record = zelvan::test::record_bytes(files[f].name, body);
      ++counts.records;
      for (size_t at = 0; at < record.size() && !full(); at += 4096) {
        const std::string pes = zelvan::test::pes_packet(std::string_view(record).substr(at, 4096));
        for (size_t p = 0; p < pes.size(); p += 184) {
          zelvan::test::PacketSpec layout;
          layout.pid = kDataPid;
          layout.payload_unit_start = p == 0;
          layout.continuity_counter = data_cc;
          data_cc = static_cast<uint8_t>((data_cc + 1) & 0x0F);
          layout.payload = pes.substr(p, 184);
          emit(zelvan::test::make_packet(layout));
          // Around the data: video (2 per data packet), audio, nulls, and the tables now and then.
          for (video_due += 2.0; video_due >= 1.0; video_due -= 1.0) other(kVideoPid, video_cc);
          for (audio_due += 0.25; audio_due >= 1.0; audio_due -= 1.0) other(kAudioPid, audio_cc);
          for (null_due += 0.05; null_due >= 1.0; null_due -= 1.0) emit(null_packet);
          if (counts.packets % 4000 == 0) {
            for (TsPacket t : pat_pmt) {
              t[3] = static_cast<uint8_t>((t[3] & 0xF0) | psi_counter);
              emit(t);
            }
            psi_counter = static_cast<uint8_t>((psi_counter + 1) & 0x0F);
          }
        }
      }
    }
  }
  return counts;
}

}  // namespace zelvan::bench
