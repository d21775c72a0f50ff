// Writes a realistic recording for the throughput benchmark, streamed to disk (no whole-stream
// buffer): the channel of channel_recording.h, split into parts at arbitrary byte offsets.
//
//   make_bench_recording OUT_DIR TOTAL_BYTES PARTS
//   -> OUT_DIR/rec_1.ts ... OUT_DIR/rec_<PARTS>.ts
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "channel_recording.h"

namespace {

using zelvan::TsPacket;

// Splits the byte stream into parts of equal size, cutting wherever the size falls.
class PartWriter {
 public:
  // Opens the first part at once, so the directory must already exist.
  PartWriter(std::filesystem::path dir, uint64_t total, int parts)
      : dir_(std::move(dir)), total_(total), parts_(parts) {
    buffer_.reserve(kBuffer);
    open_next();
  }
  // After an explicit finish() this does nothing more, because the buffer is empty and the file
  // pointer null.
  ~PartWriter() { finish(); }
  // Counts the buffered bytes too, since written_ lags behind by whatever has not been flushed.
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
    // The last part takes the remainder of the division: a total of 10 in 3 parts ends them at 3,
    // 6 and 10.
    part_end_ =
        part_ == parts_ ? total_ : total_ / static_cast<uint64_t>(parts_) * static_cast<uint64_t>(part_);
  }
  // Spreads the buffer over as many parts as it reaches. Bytes beyond the total are dropped, so
  // the last packet may be cut short.
  void flush() {
    size_t at = 0;
    while (at < buffer_.size() && written_ < total_) {
      // Never writes past the current part's end, which lets the equality test below catch every
      // boundary. With a total smaller than the number of parts, the early ends are 0: n is then
      // 0, and the loop still moves on by opening the next part.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer_.size() - at, part_end_ - written_));
      if (std::fwrite(buffer_.data() + at, 1, n, file_) != n) {
        std::perror("write");
        std::exit(1);
      }
      at += n;
      written_ += n;
      // The last part stays open when it is full; the loop then ends because the total is reached.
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

  PartWriter writer(dir, total, parts);
  // The recording's length is governed by full(); what add() receives beyond the total is
  // discarded in flush().
  const zelvan::bench::ChannelRecordingCounts counts = zelvan::bench::make_channel_recording(
      [&] { return writer.full(); }, [&](const TsPacket& packet) { writer.add(packet); });
  // Writes the remaining buffer before the summary, so that a failed write exits with 1 and prints
  // no counts.
  writer.finish();
  std::printf("%llu packets, %llu lost, %llu records of %llu carousel files\n",
              static_cast<unsigned long long>(counts.packets), static_cast<unsigned long long>(counts.lost),
              static_cast<unsigned long long>(counts.records),
              static_cast<unsigned long long>(counts.carousel_files));
  return 0;
}
