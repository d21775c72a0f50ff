// Writes a realistic recording for the throughput benchmark, streamed to disk (no whole-stream
// buffer): a carousel of files of realistic sizes repeated until the size is reached, carried in
// PES packets on PID 6530 among video and audio PIDs, PAT/PMT and null packets, with 0.1 % of
// all packets lost, split into parts at arbitrary byte offsets.
//
//   make_bench_recording OUT_DIR TOTAL_BYTES PARTS
//   -> OUT_DIR/rec_1.ts ... OUT_DIR/rec_<PARTS>.ts
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/record_builder.h"
#include "support/test_stream_builder.h"

namespace {

using zelvan::TsPacket;

constexpr uint16_t kDataPid = 6530;
constexpr uint16_t kVideoPid = 0x100;
constexpr uint16_t kAudioPid = 0x101;

// A xorshift generator. The state must not be 0, because shifts and xors would leave it at 0 for
// good.
struct Random {
  uint64_t state;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// Splits the byte stream into parts of equal size, cutting wherever the size falls.
class PartWriter {
 public:
  PartWriter(std::filesystem::path dir, uint64_t total, int parts) : dir_(std::move(dir)), total_(total), parts_(parts) {
    buffer_.reserve(kBuffer);
    open_next();
  }
  // After an explicit finish() this does nothing more: the buffer is empty and the file pointer
  // null.
  ~PartWriter() { finish(); }
  // Counts buffered bytes as well as written ones, so the caller stops in time even though up to 4
  // MiB may not be on disk yet.
  bool full() const { return written_ + buffer_.size() >= total_; }
  void add(const TsPacket& packet) {
    buffer_.append(reinterpret_cast<const char*>(packet.data()), packet.size());
    if (buffer_.size() >= kBuffer) flush();
  }
  void finish() {
    flush();
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

 private:
  static constexpr size_t kBuffer = 4 << 20;
  void open_next() {
    if (file_) std::fclose(file_);
    ++part_;
    const auto path = dir_ / ("rec_" + std::to_string(part_) + ".ts");
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
      std::perror(path.c_str());
      std::exit(1);
    }
    // Offset in the whole stream where this part ends. The last part takes the remainder of the
    // division: 1000 bytes in 3 parts end at 333, 666 and 1000.
    part_end_ = part_ == parts_ ? total_ : total_ / static_cast<uint64_t>(parts_) * static_cast<uint64_t>(part_);
  }
  void flush() {
    size_t at = 0;
    // Bytes beyond the total are dropped here, which makes the parts sum to exactly the requested
    // size even when the caller adds a few packets too many.
    while (at < buffer_.size() && written_ < total_) {
      // Never writes across a part boundary. In the 1000-byte example, a first buffer of 500 bytes
      // puts 333 in part 1, then 167 in part 2, so a packet can be split between two files.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer_.size() - at, part_end_ - written_));
      if (std::fwrite(buffer_.data() + at, 1, n, file_) != n) {
        std::perror("write");
        std::exit(1);
      }
      at += n;
      written_ += n;
      if (written_ == part_end_ && part_ < parts_) open_next();
    }
    buffer_.clear();
  }
  std::filesystem::path dir_;
  uint64_t total_;
  int parts_;
  int part_ = 0;
  uint64_t part_end_ = 0;
  uint64_t written_ = 0;
  FILE* file_ = nullptr;
  std::string buffer_;
};

struct CarouselFile {
  std::string name;
  size_t size;
};

// Sizes as a data broadcast carries them: many small pages and images, some documents, a few
// large media files.
std::vector<CarouselFile> carousel() {
  // One pass over these 18 files is 37,422,100 body bytes, of which the 16 MB file alone is over
  // two fifths.
  const size_t sizes[] = {3'200,     14'500,    48'000,   120'000,   260'000, 650'000,
                          1'400'000, 2'800'000, 5'500'000, 9'000'000, 22'000,  75'000,
                          180'000,   410'000,   900'000,  16'000'000, 6'400,   33'000};
  const char* kinds[] = {"html", "jpg", "png", "pdf", "mp3", "zip"};
  std::vector<CarouselFile> files;
  for (size_t k = 0; k < std::size(sizes); ++k) {
    // The extensions merely cycle, so item_1 and item_7 are both html whatever their sizes.
    files.push_back({"zelvan/2026-12/item_" + std::to_string(k + 1) + "." + kinds[k % std::size(kinds)], sizes[k]});
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OUT_DIR TOTAL_BYTES PARTS\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const uint64_t total = std::strtoull(argv[2], nullptr, 10);
  const int parts = std::atoi(argv[3]);
  std::filesystem::create_directories(dir);

  zelvan::test::TsStreamBuilder psi(kDataPid);
  // Built once and used as templates; only the counter bits are replaced at each sending.
  const std::vector<TsPacket> pat_pmt = psi.add_pat_pmt().built_packets();
  uint8_t psi_counter = 0;

  const std::vector<CarouselFile> files = carousel();
  Random random{0x9E3779B97F4A7C15ULL};
  PartWriter writer(dir, total, parts);
  uint8_t data_cc = 0, video_cc = 0, audio_cc = 0;
  uint64_t packets = 0, dropped = 0, records = 0;
  double video_due = 0, audio_due = 0, null_due = 0;
  zelvan::test::PacketSpec filler;
  filler.payload.assign(184, '\xAA');

  // Every packet of every PID goes through here, so loss strikes them all at the same rate.
  // `packets` includes the lost ones.
  auto emit = [&](const TsPacket& packet) {
    ++packets;
    if (random.next() % 1000 == 0) {  // 0.1 % lost in reception
      ++dropped;
      return;
    }
    writer.add(packet);
  };
  auto other = [&](uint16_t pid, uint8_t& cc) {
    filler.pid = pid;
    filler.continuity_counter = cc;
    // The counter moves on before the packet's fate is known, so a lost packet leaves a gap in its
    // PID's numbering.
    cc = static_cast<uint8_t>((cc + 1) & 0x0F);
    emit(zelvan::test::make_packet(filler));
  };

  std::string body;
  while (!writer.full()) {
    for (size_t f = 0; f < files.size() && !writer.full(); ++f) {
      body.resize(files[f].size);
      // Seeded by the file's index alone, so each repetition of the carousel carries the same
      // body, and kept apart from `random`, whose draws decide the losses.
      Random content{0x1234567ULL + f};
      // Fills whole 8-byte words only. Of these sizes just 14,500 leaves a tail, of 4 bytes; they
      // are zero in every pass, because the 3,200-byte file before it makes resize() append zeros.
      for (size_t k = 0; k + 8 <= body.size(); k += 8) {
        const uint64_t v = content.next();
        std::memcpy(body.data() + k, &v, 8);
      }
      const std::string record = zelvan::test::record_bytes(files[f].name, body);
      ++records;
      // Each PES packet carries up to 4096 record bytes. Fullness is tested between PES packets,
      // not inside one, so the last may run past the total and is cut when flushed.
      for (size_t at = 0; at < record.size() && !writer.full(); at += 4096) {
        const std::string pes = zelvan::test::pes_packet(std::string_view(record).substr(at, 4096));
        for (size_t p = 0; p < pes.size(); p += 184) {
          zelvan::test::PacketSpec layout;
          layout.pid = kDataPid;
          // Only the first TS packet of a PES packet carries the start flag, which is how a
          // receiver finds where the PES header begins.
          layout.payload_unit_start = p == 0;
          layout.continuity_counter = data_cc;
          data_cc = static_cast<uint8_t>((data_cc + 1) & 0x0F);
          layout.payload = pes.substr(p, 184);
          emit(zelvan::test::make_packet(layout));
          // Around the data: video (2 per data packet), audio, nulls, and the tables now and then.
          for (video_due += 2.0; video_due >= 1.0; video_due -= 1.0) other(kVideoPid, video_cc);
          for (audio_due += 0.25; audio_due >= 1.0; audio_due -= 1.0) other(kAudioPid, audio_cc);
          for (null_due += 0.05; null_due >= 1.0; null_due -= 1.0) emit(zelvan::test::make_packet({zelvan::test::kNullPid, false, 0, false, std::string(184, '\xFF'), {}, {}}));
          if (packets % 4000 == 0) {
            // Taken by value, so the templates stay as built.
            for (TsPacket t : pat_pmt) {
              t[3] = static_cast<uint8_t>((t[3] & 0xF0) | psi_counter);
              emit(t);
            }
            // Advanced once per round, after all table packets have been sent with the same
            // number.
            psi_counter = static_cast<uint8_t>((psi_counter + 1) & 0x0F);
          }
        }
      }
    }
  }
  // Writes out the last buffered bytes and closes the final part before the summary is printed.
  writer.finish();
  std::printf("%llu packets, %llu lost, %llu records of %zu carousel files\n",
              static_cast<unsigned long long>(packets), static_cast<unsigned long long>(dropped),
              static_cast<unsigned long long>(records), files.size());
  return 0;
}
