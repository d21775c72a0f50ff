// Writes one carousel recording for bench/recovery-yield, streamed to disk, and a manifest that
// says what a receiver could have recovered from it.
//
//   make_carousel_recording --out REC.ts --manifest MANIFEST.json [--carousel-bytes N]
//       [--repeats R] [--loss-percent P] [--bursts-per-100mb B] [--layout record|stream]
//       [--pes-bytes N] [--ac3] [--new-version] [--small-edits] [--seed S] [--content-seed C]
//
// The carousel (bench/carousel_plan) is sent R times. Its records go out one after another on
// PID 6530 in PES packets of stream_id 0xBD holding N data bytes each (the last TS packet of each
// padded by stuffing), either cut from each record on its own, so that every record starts a PES
// packet ("record"), or cut from the whole data stream regardless of where records begin
// ("stream"); with --ac3 each PES packet's data follows an AC-3 style prefix. Around the data:
// video, audio, PAT/PMT and null packets (bench/lossy_mux), and loss on every PID.
// With --new-version, kChangingFile is sent with new content of the same size from the middle
// cycle on. With --small-edits, every file over 2 kB gets a new version of the same size from
// the middle cycle on that differs from the old one by a few small edits (3 to 8 runs of 8 to 32
// bytes, anywhere, the first and last kilobyte included): a schedule or bulletin updated in place.
// --content-seed fixes the files' content apart from the losses (--seed), so that recordings of
// the same carousel on different days lose different packets; it defaults to --seed.
//
// The manifest lists, per file name and version, its size, the SHA-256 of its true content and
// what the drops left of it (bench/copy_coverage: covered, bound, whole_copy).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "carousel_plan.h"
#include "copy_coverage.h"
#include "lossy_mux.h"
#include "sha256.h"
#include "support/record_builder.h"
#include "support/test_stream_builder.h"

namespace {

using namespace zelvan::bench;

struct Options {
  std::string out, manifest;
  uint64_t carousel_bytes = 25'000'000;
  unsigned repeats = 5;
  double loss_percent = 0.1;
  double bursts_per_100mb = 3.0;
  bool stream_layout = false;
  size_t pes_bytes = 4096;
  bool ac3 = false;
  bool new_version = false;
  bool small_edits = false;
  uint64_t seed = 1;
  std::optional<uint64_t> content_seed;
  uint64_t content() const { return content_seed.value_or(seed); }
};

constexpr uint64_t kEditedAbove = 2048;

// The body of `file` in `version`: with small edits, version 1 is version 0 with a few runs of
// its bytes changed.
void version_body(const CarouselFile& file, unsigned version, const Options& o, std::string& out) {
  if (!o.small_edits || version == 0 || file.size <= kEditedAbove) {
    fill_body(file, version, o.content(), out);
    return;
  }
  fill_body(file, 0, o.content(), out);
  uint64_t name_hash = 1469598103934665603ULL;
  for (const char c : file.name) name_hash = (name_hash ^ static_cast<uint8_t>(c)) * 1099511628211ULL;
  BenchRandom random(mix_seed(o.content(), name_hash, 0x65646974));
  const size_t edits = static_cast<size_t>(random.between(3, 8));
  for (size_t e = 0; e < edits; ++e) {
    const size_t length = static_cast<size_t>(random.between(8, 32));
    // One edit in the first kilobyte, one in the last, the others anywhere.
    size_t at = e == 0   ? static_cast<size_t>(random.between(0, 1024 - length))
                : e == 1 ? out.size() - 1024 + static_cast<size_t>(random.between(0, 1024 - length))
                         : static_cast<size_t>(random.between(0, out.size() - length));
    for (size_t k = 0; k < length; ++k)
      out[at + k] = static_cast<char>(out[at + k] ^ (1 + random.between(0, 254)));
  }
}

bool changes(const CarouselFile& file, const Options& o) {
  return (o.new_version && file.name == kChangingFile) || (o.small_edits && file.size > kEditedAbove);
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    const bool has_value = k + 1 < argc;
    auto value = [&] { return std::string(argv[++k]); };
    if (arg == "--ac3") o.ac3 = true;
    else if (arg == "--new-version") o.new_version = true;
    else if (arg == "--small-edits") o.small_edits = true;
    else if (!has_value) return std::nullopt;
    else if (arg == "--out") o.out = value();
    else if (arg == "--manifest") o.manifest = value();
    else if (arg == "--carousel-bytes") o.carousel_bytes = std::strtoull(value().c_str(), nullptr, 10);
    else if (arg == "--repeats")
      o.repeats = static_cast<unsigned>(std::strtoul(value().c_str(), nullptr, 10));
    else if (arg == "--loss-percent") o.loss_percent = std::strtod(value().c_str(), nullptr);
    else if (arg == "--bursts-per-100mb") o.bursts_per_100mb = std::strtod(value().c_str(), nullptr);
    else if (arg == "--pes-bytes") o.pes_bytes = std::strtoull(value().c_str(), nullptr, 10);
    else if (arg == "--seed") o.seed = std::strtoull(value().c_str(), nullptr, 10);
    else if (arg == "--content-seed") o.content_seed = std::strtoull(value().c_str(), nullptr, 10);
    else if (arg == "--layout") {
      const std::string layout = value();
      if (layout != "record" && layout != "stream") return std::nullopt;
      o.stream_layout = layout == "stream";
    } else {
      return std::nullopt;
    }
  }
  if (o.out.empty() || o.manifest.empty() || o.repeats == 0 || o.pes_bytes == 0 || o.pes_bytes > 65000) {
    return std::nullopt;
  }
  return o;
}

// Cuts data into PES packets and those into TS packets on the data PID, and tells the coverage
// which stream bytes each TS packet carried and whether it arrived.
class DataSender {
 public:
  DataSender(LossyMux& mux, CopyCoverage& coverage, const Options& options) : mux_(mux), coverage_(coverage) {
    pes_.ac3_prefix = options.ac3;
  }

  // One PES packet holding `data`, which starts at `stream_offset` in the data stream.
  void send(std::string_view data, uint64_t stream_offset) {
    const std::string pes = zelvan::test::pes_packet(data, pes_);
    const size_t head = pes.size() - data.size();
    zelvan::test::PacketSpec layout;
    layout.pid = 6530;
    for (size_t at = 0; at < pes.size(); at += 184) {
      layout.payload_unit_start = at == 0;
      layout.continuity_counter = counter_;
      counter_ = static_cast<uint8_t>((counter_ + 1) & 0x0F);
      layout.payload.assign(pes, at, 184);
      const bool kept = mux_.data(zelvan::test::make_packet(layout));
      const size_t from = std::max(at, head);
      const size_t to = std::min(at + 184, pes.size());
      if (from < to) coverage_.mark(stream_offset + (from - head), stream_offset + (to - head), kept);
    }
  }

 private:
  LossyMux& mux_;
  CopyCoverage& coverage_;
  zelvan::test::PesOptions pes_;
  uint8_t counter_ = 0;
};

// The data stream's bytes not yet sent, for the layout that cuts PES packets regardless of
// record boundaries.
class StreamCutter {
 public:
  StreamCutter(DataSender& sender, size_t pes_bytes) : sender_(sender), pes_bytes_(pes_bytes) {}
  void add(const std::string& record) {
    pending_.append(record);
    size_t used = 0;
    for (; pending_.size() - used >= pes_bytes_; used += pes_bytes_) {
      sender_.send(std::string_view(pending_).substr(used, pes_bytes_), start_ + used);
    }
    pending_.erase(0, used);
    start_ += used;
  }
  void finish() {
    if (!pending_.empty()) sender_.send(pending_, start_);
    start_ += pending_.size();
    pending_.clear();
  }

 private:
  DataSender& sender_;
  size_t pes_bytes_;
  std::string pending_;
  uint64_t start_ = 0;
};

nlohmann::ordered_json manifest_json(const Options& o, const std::vector<CarouselFile>& files,
                                     const std::map<std::pair<size_t, unsigned>, size_t>& versions,
                                     const CopyCoverage& coverage, const MuxCounts& counts) {
  nlohmann::ordered_json j;
  j["seed"] = o.seed;
  j["repeats"] = o.repeats;
  j["loss_percent"] = o.loss_percent;
  j["bursts_per_100mb"] = o.bursts_per_100mb;
  j["layout"] = o.stream_layout ? "stream" : "record";
  j["pes_bytes"] = o.pes_bytes;
  j["ac3_prefix"] = o.ac3;
  j["packets"] = counts.packets;
  j["lost_packets"] = counts.lost;
  j["loss_bursts"] = counts.bursts;
  j["data_packets"] = counts.data_packets;
  j["lost_data_packets"] = counts.data_lost;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  std::string body;
  for (size_t f = 0; f < files.size(); ++f) {
    nlohmann::ordered_json entry;
    entry["name"] = files[f].name;
    entry["ambiguous"] = files[f].ambiguous();
    nlohmann::ordered_json version_list = nlohmann::ordered_json::array();
    for (const auto& [key, id] : versions) {
      if (key.first != f) continue;
      version_body(files[f], key.second, o, body);
      const VersionCoverage c = coverage.result(id);
      version_list.push_back({{"version", key.second},
                              {"size", body.size()},
                              {"sha256", sha256_hex(body)},
                              {"copies", c.copies},
                              {"covered", c.covered},
                              {"bound", c.bound},
                              {"whole_copy", c.whole_copy}});
    }
    entry["versions"] = std::move(version_list);
    list.push_back(std::move(entry));
  }
  j["files"] = std::move(list);
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> parsed = parse(argc, argv);
  if (!parsed) {
    std::fprintf(
        stderr,
        "usage: %s --out REC.ts --manifest MANIFEST.json [--carousel-bytes N] [--repeats R]\n"
        "       [--loss-percent P] [--bursts-per-100mb B] [--layout record|stream]\n"
        "       [--pes-bytes N] [--ac3] [--new-version] [--small-edits] [--seed S] [--content-seed C]\n",
        argv[0]);
    return 2;
  }
  const Options& o = *parsed;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(o.out.c_str(), "wb"), std::fclose);
  if (!out) {
    std::perror(o.out.c_str());
    return 1;
  }

  MuxOptions mux_options;
  mux_options.loss = o.loss_percent / 100.0;
  mux_options.bursts_per_packet = o.bursts_per_100mb * 188.0 / 100e6;
  mux_options.seed = mix_seed(o.seed, 0x6D7578);
  LossyMux mux(out.get(), mux_options);
  CopyCoverage coverage;
  DataSender sender(mux, coverage, o);
  StreamCutter cutter(sender, o.pes_bytes);
  BenchRandom filler(mix_seed(o.seed, 0x6E756C6C));

  const std::vector<CarouselFile> files = carousel_plan(o.carousel_bytes);
  std::map<std::pair<size_t, unsigned>, size_t> versions;  // (file, version) -> coverage id
  std::string body;
  for (unsigned cycle = 0; cycle < o.repeats; ++cycle) {
    for (size_t f = 0; f < files.size(); ++f) {
      const bool changed = changes(files[f], o) && cycle >= o.repeats / 2;
      const unsigned version = changed ? 1 : 0;
      auto [it, added] = versions.try_emplace({f, version}, 0);
      if (added) it->second = coverage.add_version(files[f].size);
      version_body(files[f], version, o, body);
      const std::string record = zelvan::test::record_bytes(files[f].name, body);
      const uint64_t start = coverage.add_record(record.size() - body.size(), it->second);
      if (o.stream_layout) {
        cutter.add(record);
      } else {
        for (size_t at = 0; at < record.size(); at += o.pes_bytes) {
          sender.send(std::string_view(record).substr(at, o.pes_bytes), start + at);
        }
      }
    }
    mux.nulls(filler.between(10, 60));  // the multiplexer's filler while the carousel restarts
  }
  cutter.finish();
  if (auto written = mux.finish(); !written) {
    std::fprintf(stderr, "make_carousel_recording: %s\n", written.error().c_str());
    return 1;
  }
  out.reset();

  const MuxCounts& counts = mux.counts();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> manifest(std::fopen(o.manifest.c_str(), "wb"), std::fclose);
  const std::string text = manifest_json(o, files, versions, coverage, counts).dump(1) + "\n";
  if (!manifest || std::fwrite(text.data(), 1, text.size(), manifest.get()) != text.size() ||
      std::fflush(manifest.get()) != 0) {
    std::perror(o.manifest.c_str());
    return 1;
  }
  std::fprintf(
      stderr,
      "%llu packets (%llu MB), %llu lost in %llu bursts and at random; %llu of %llu data packets lost\n",
      static_cast<unsigned long long>(counts.packets),
      static_cast<unsigned long long>(counts.packets * 188 / 1'000'000),
      static_cast<unsigned long long>(counts.lost), static_cast<unsigned long long>(counts.bursts),
      static_cast<unsigned long long>(counts.data_lost),
      static_cast<unsigned long long>(counts.data_packets));
  return 0;
}
