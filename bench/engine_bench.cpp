// Engine throughput: TsReader + PayloadFilter + StreamAligner + RecordParser over a recording
// held in memory (tmpfs, or the page cache), in bytes per second, beside baselines over the
// same bytes. Each runs over two recordings (the `mix` argument):
//  - mix:0, dense: almost nothing but the data stream (PES packets of 256 KiB records, a few
//    null packets), denser than any recording, the worst case for the parser and the store;
//  - mix:1, channel: 64 MB of the realistic channel of bench/channel_recording.h (two video and
//    a quarter audio packet per data packet, tables, nulls, 0.1 % loss), what a user records
//    and what bench/extract-throughput runs the whole program over.
// The baselines:
//  - MemchrInMemory: one memchr pass over the bytes for a value they never hold, the fastest any
//    single scan of them can be;
//  - ReadAndMemchr: the same recording read with read(2) in 512 KiB chunks and scanned likewise,
//    what merely looking at the recording costs;
//  - LeastCopyWork: the copies that any engine of this design makes, and nothing else, over the
//    bytes in memory: each 188-byte unit copied out as a packet, its 184 payload bytes scanned
//    for the magic's first byte and appended to a 4 MiB output buffer. No reading, no counters,
//    no state: a floor that the engine cannot go below.
// The output's write and fsync calls are replaced by ones that only count, so the figures are
// the engine's own and not the disk's. After the runs the engine's speed is printed as a ratio
// of each baseline over the same recording.
#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "extractor/assembling_store.h"
#include "extractor/output_store.h"
#include "extractor/payload_filter.h"
#include "extractor/pid_probe.h"
#include "extractor/record_header.h"
#include "extractor/record_parser.h"
#include "extractor/record_store.h"
#include "extractor/stream_aligner.h"
#include "extractor/ts_reader.h"
#include "support/file_bytes.h"
#include "support/record_builder.h"
#include "support/test_stream_builder.h"

#include "channel_recording.h"

namespace {

using namespace zelvan;

constexpr size_t kStreamBytes = 64u << 20;
constexpr size_t kBodyBytes = 256u << 10;

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path recording;
  std::string bytes;
  uint8_t absent_byte = 0;

  explicit Fixture(bool channel_mix) {
    const std::filesystem::path shm = "/dev/shm";
    const auto base = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    std::string pattern = (base / "zelvan-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    recording = dir / "recording.ts";
    bytes = channel_mix ? channel_bytes() : dense_bytes();
    size_t histogram[256] = {};
    for (const char c : bytes) ++histogram[static_cast<uint8_t>(c)];
    while (absent_byte < 255 && histogram[absent_byte] != 0) ++absent_byte;  // none in the channel
    test::write_file(recording, bytes);
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Bodies of pseudo-random bytes (magic starts included, so the parser's held-back prefix path
  // is exercised) that never hold 0xFB.
  static std::string dense_bytes() {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    test::TsStreamBuilder builder(kPrimaryPid);
    builder.add_pat_pmt().pes_options({.ac3_prefix = true});
    std::string body(kBodyBytes, '\0');
    for (size_t n = 0; builder.packet_count() * kTsPacketSize < kStreamBytes; ++n) {
      for (auto& c : body) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const auto b = static_cast<uint8_t>(state >> 24);
        c = static_cast<char>(b == 0xFB ? 0xFA : b);
      }
      builder.add_data(test::record_bytes("files/part" + std::to_string(n) + ".bin", body));
      builder.add_null_packets(3);
    }
    return builder.build();
  }
  static std::string channel_bytes() {
    std::string out;
    out.reserve(kStreamBytes + kTsPacketSize);
    (void)bench::make_channel_recording(
        [&] { return out.size() >= kStreamBytes; },
        [&](const TsPacket& p) { out.append(reinterpret_cast<const char*>(p.data()), p.size()); });
    return out;
  }
};

// `mix`: the benchmark's argument of that name.
Fixture& fixture(int64_t mix) {
  static Fixture dense(false);
  static Fixture channel(true);
  return mix != 0 ? channel : dense;
}

// Writes that take every byte and go nowhere, and no fsync: the engine's own cost.
struct CountingFs final : RealOutputFs {
  Result<size_t> write(int, std::span<const uint8_t> bytes) const override { return bytes.size(); }
  int fsync_once(int) const override { return 0; }
};
const CountingFs kCountingFs;

// The two scans run over the dense fixture, whose bytes lack a value to look for; their speed
// depends on the number of bytes only, so they are the baselines of both recordings.
void BM_MemchrInMemory(benchmark::State& state) {
  const Fixture& f = fixture(0);
  for (auto _ : state) {
    const void* hit = std::memchr(f.bytes.data(), f.absent_byte, f.bytes.size());
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_MemchrInMemory)->Unit(benchmark::kMillisecond);

void BM_ReadAndMemchr(benchmark::State& state) {
  const Fixture& f = fixture(0);
  std::vector<char> chunk(TsReader::kBufferSize);
  for (auto _ : state) {
    const int fd = ::open(f.recording.c_str(), O_RDONLY | O_CLOEXEC);
    size_t hits = 0;
    for (ssize_t got; (got = ::read(fd, chunk.data(), chunk.size())) > 0;) {
      hits += std::memchr(chunk.data(), f.absent_byte, static_cast<size_t>(got)) != nullptr;
    }
    ::close(fd);
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_ReadAndMemchr)->Unit(benchmark::kMillisecond);

void BM_LeastCopyWork(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  constexpr size_t kOutputBuffer = 4u << 20;
  constexpr size_t kPayload = kTsPacketSize - 4;
  const auto output = std::make_unique_for_overwrite<uint8_t[]>(kOutputBuffer);
  const auto* bytes = reinterpret_cast<const uint8_t*>(f.bytes.data());
  for (auto _ : state) {
    TsPacket packet;
    size_t filled = 0;
    size_t magic_starts = 0;
    for (size_t at = 0; at + kTsPacketSize <= f.bytes.size(); at += kTsPacketSize) {
      std::memcpy(packet.data(), bytes + at, kTsPacketSize);
      const uint8_t* payload = packet.data() + 4;
      // Sixteen bytes at a time, as the parser scans (184 = 11 x 16 + 8).
      const __m128i wanted = _mm_set1_epi8(static_cast<char>(kRecordMagic[0]));
      for (size_t i = 0; i + 16 <= kPayload; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(payload + i));
        magic_starts += _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)) != 0;
      }
      for (size_t i = kPayload - kPayload % 16; i < kPayload; ++i)
        magic_starts += payload[i] == kRecordMagic[0];
      if (filled + kPayload > kOutputBuffer) filled = 0;
      std::memcpy(output.get() + filled, payload, kPayload);
      filled += kPayload;
    }
    benchmark::DoNotOptimize(magic_starts);
    benchmark::DoNotOptimize(output.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_LeastCopyWork)->ArgName("mix")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The engine's stages on their own, to show where the time goes.
void BM_ReaderAndFilter(benchmark::State& state) {
  const Fixture& f = fixture(state.range(1));
  const bool filter_too = state.range(0) != 0;
  for (auto _ : state) {
    TsReader reader({f.recording});
    PayloadFilter filter(kPrimaryPid);
    const uint8_t* packet = nullptr;
    size_t data = 0;
    for (;;) {
      const auto got = reader.next_packet_in_place(packet);
      if (!got || *got == PacketRead::ended) break;
      if (*got == PacketRead::searching) continue;
      if (filter_too) data += filter.accept(PacketBytes(packet, kTsPacketSize)).data.size();
    }
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_ReaderAndFilter)
    ->ArgNames({"filter", "mix"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_Engine(benchmark::State& state) {
  const Fixture& f = fixture(state.range(1));
  std::vector<ExtractionEvent> events;
  size_t run = 0;
  uint64_t files = 0;
  for (auto _ : state) {
    const auto out = f.dir / ("out" + std::to_string(run++));
    TsReader reader({f.recording});
    PayloadFilter filter(kPrimaryPid);
    StreamAligner aligner;
    const bool assemble = state.range(0) != 0;
    std::unique_ptr<RecordStore> store;
    if (assemble) {
      store = std::make_unique<AssemblingStore>(out, kCountingFs);
    } else {
      store = std::make_unique<OutputStore>(out, kCountingFs);
    }
    StoreFeed feed(*store);
    RecordParser parser(feed, assemble ? LossRule::place : LossRule::read_across);
    const uint8_t* packet = nullptr;
    const auto parse_ready = [&] {
      events.clear();
      for (const DataPiece& piece : aligner.ready()) parser.feed(piece, events);
      aligner.clear_ready();
    };
    for (;;) {
      const auto got = reader.next_packet_in_place(packet);
      if (!got || *got == PacketRead::ended) break;
      if (*got == PacketRead::searching) continue;
      const PacketBytes bytes(packet, kTsPacketSize);
      if (filter.took_other_pid(bytes)) continue;
      const FilterVerdict verdict = filter.accept(bytes);
      if (verdict.data.empty()) continue;
      aligner.add(verdict);
      parse_ready();
    }
    aligner.flush();
    parse_ready();
    parser.finish();
    files += finish_store(*store).files.size();
    state.PauseTiming();
    std::error_code ignored;
    std::filesystem::remove_all(out, ignored);
    state.ResumeTiming();
  }
  state.counters["files_per_run"] = static_cast<double>(files) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
}
// assemble 0: the single-copy rule; 1: assembling files from all copies.
BENCHMARK(BM_Engine)
    ->ArgNames({"assemble", "mix"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Keeps each benchmark's bytes per second so that main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end() && run.run_type == Run::RT_Iteration) {
        speed_[run.benchmark_name()] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& speeds() const { return speed_; }

 private:
  std::map<std::string, double> speed_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Every run as a fraction of each baseline's speed (bytes per second of CPU time) over the same
  // recording.
  const auto& speeds = reporter.speeds();
  for (const char* mix : {"mix:0", "mix:1"}) {
    std::printf("%s\n",
                std::strcmp(mix, "mix:0") == 0 ? "dense data fixture (mix:0)" : "realistic channel (mix:1)");
    for (const char* baseline : {"BM_MemchrInMemory", "BM_ReadAndMemchr"}) {
      const auto base = speeds.find(baseline);
      if (base == speeds.end() || base->second <= 0) continue;
      for (const auto& [name, speed] : speeds) {
        if (!name.ends_with(mix)) continue;
        std::printf("  %s / %s: %.2f\n", name.c_str(), baseline, speed / base->second);
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
