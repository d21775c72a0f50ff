/*
 * Builds a carousel's file list from a fixed table and produces each file's bytes on demand.
 * carousel_plan turns the table and the requested total into names, sizes and content kinds;
 * fill_body takes one such entry and writes its body. No state is shared: each body starts its own
 * generator, so bodies can be made in any order and made again. Within a body the order of the
 * draws decides the bytes, so a draw added, dropped or moved changes what follows it.
 */
#include "carousel_plan.h"

#include <algorithm>
#include <cstring>

#include "bench_random.h"

namespace zelvan::bench {
namespace {

constexpr uint64_t kKeptSize = 100'000;  // files up to this size keep it at every scale
constexpr size_t kBlock = 4096;

struct BaseFile {
  const char* name;
  uint64_t size;
  Content content;
};

// Sizes for a 25 MB carousel.
constexpr BaseFile kBase[] = {
    {"index.html", 14'500, Content::kRandom},
    {"robots.txt", 300, Content::kRandom},
    {"style.css", 6'400, Content::kRandom},
    {"js/app.js", 66'000, Content::kRandom},
    {"news/latest.html", 22'000, Content::kRandom},
    {"news/feature.html", 180'000, Content::kRandom},
    {"news/archive.html", 48'000, Content::kRandom},
    {"img/logo.png", 3'200, Content::kRandom},
    {"img/banner.jpg", 75'000, Content::kRandom},
    {"img/thumb_01.jpg", 9'000, Content::kRandom},
    {"img/thumb_02.jpg", 11'000, Content::kRandom},
    {"img/thumb_03.jpg", 17'000, Content::kRandom},
    {"img/thumb_04.jpg", 27'000, Content::kRandom},
    {"img/thumb_05.jpg", 33'000, Content::kRandom},
    {"img/gallery_1.jpg", 260'000, Content::kRandom},
    {"img/gallery_2.jpg", 330'000, Content::kRandom},
    {"img/gallery_3.jpg", 520'000, Content::kRandom},
    {"icons/home.ico", 512, Content::kRandom},
    {"icons/back.ico", 640, Content::kRandom},
    {"fonts/sans.woff2", 95'000, Content::kRandom},
    {"data/weather.json", 1'200, Content::kRandom},
    {"data/stations.txt", 800, Content::kRandom},
    {"data/prices.csv", 2'600, Content::kRandom},
    {"data/schedule.xml", 58'000, Content::kRandom},
    {"docs/guide.pdf", 410'000, Content::kRandom},
    {"docs/report.pdf", 650'000, Content::kRandom},
    {"docs/manual.pdf", 1'400'000, Content::kRandom},
    {"maps/tiles.bmp", 655'360, Content::kRepeatedBlock},
    {"maps/terrain.raw", 1'200'000, Content::kZeroRuns},
    {"audio/jingle.mp3", 900'000, Content::kRandom},
    {"audio/podcast.mp3", 2'100'000, Content::kRandom},
    {"disk/sparse.img", 1'500'000, Content::kSparse},
    {"pkg/update.zip", 1'300'000, Content::kRandom},
    {"video/trailer.mp4", 3'900'000, Content::kRandom},
    {"video/episode.mp4", 9'000'000, Content::kRandom},
    {"pkg/firmware.bin", 200'000, Content::kRandom},
};

// Takes one draw per eight bytes and one more for a remainder, so the size decides how far the
// generator moves: 14,500 bytes take 1,812 draws for the first 14,496 and another for the last
// four.
void fill_random(BenchRandom& random, char* at, size_t size) {
  size_t k = 0;
  for (; k + 8 <= size; k += 8) {
    const uint64_t v = random.next();
    std::memcpy(at + k, &v, 8);
  }
  if (k < size) {
    const uint64_t v = random.next();
    std::memcpy(at + k, &v, size - k);
  }
}

// Copies `block` over [from, to) of `out`, starting at the block's first byte.
void repeat_block(const std::string& block, std::string& out, size_t from, size_t to) {
  // The last copy is cut at `to`. `block` must not be empty, or `at` would never advance.
  for (size_t at = from; at < to; at += block.size()) {
    std::memcpy(out.data() + at, block.data(), std::min(block.size(), to - at));
  }
}

}  // namespace

std::vector<CarouselFile> carousel_plan(uint64_t total_bytes) {
  uint64_t kept = 0, scaled = 0;
  // With the table as it stands, kept is 491,152 and scaled 24,505,360.
  for (const BaseFile& f : kBase) (f.size <= kKeptSize ? kept : scaled) += f.size;
  // A total of 50,000,000 gives 49,508,848 / 24,505,360, about 2.02. A total no larger than the
  // kept files gives 0, because the unsigned subtraction would wrap.
  const double factor =
      total_bytes > kept ? static_cast<double>(total_bytes - kept) / static_cast<double>(scaled) : 0.0;
  std::vector<CarouselFile> files;
  for (const BaseFile& f : kBase) {
    uint64_t size = f.size;
    // The floor keeps a large file above the kept ones however small the total, so the sum can
    // exceed the request: a total of 0 still gives 16 files of 100,001 bytes and the kept ones,
    // 2,091,168 bytes in all.
    if (size > kKeptSize)
      size = std::max(kKeptSize + 1, static_cast<uint64_t>(static_cast<double>(size) * factor));
    // kChangingFile spells out this prefix and a table name, so they have to change together.
    files.push_back({std::string("zelvan/2026-12/") + f.name, size, f.content});
  }
  return files;
}

void fill_body(const CarouselFile& file, unsigned version, uint64_t seed, std::string& out) {
  uint64_t name_hash = 1469598103934665603ULL;
  for (const char c : file.name) name_hash = (name_hash ^ static_cast<uint8_t>(c)) * 1099511628211ULL;
  BenchRandom random(mix_seed(seed, name_hash, version));
  const size_t size = static_cast<size_t>(file.size);
  // The zero-run and sparse cases write only their data and rely on these zeros for the gaps
  // between.
  out.assign(size, '\0');
  std::string block(kBlock, '\0');
  // Drawn for every kind of content, even where the block goes unused; moving it into the cases
  // that need it would change the bytes of the others.
  fill_random(random, block.data(), kBlock);
  switch (file.content) {
    case Content::kRandom:
      fill_random(random, out.data(), size);
      break;
    case Content::kZeroRuns:
      // Short random stretches between zero runs of 64 KB to 512 KB.
      for (size_t at = 0; at < size;) {
        const size_t data = std::min<size_t>(random.between(2'000, 40'000), size - at);
        fill_random(random, out.data() + at, data);
        // The gap may carry `at` past the end, which ends the loop.
        at += data + random.between(64'000, 512'000);
      }
      break;
    case Content::kRepeatedBlock: {
      // A short picture header, then one tile over and over.
      const size_t head = std::min<size_t>(138, size);
      fill_random(random, out.data(), head);
      repeat_block(block, out, head, size);
      break;
    }
    case Content::kSparse:
      // A disk image: a random head, zeros, and islands of the same block every ~256 KB.
      fill_random(random, out.data(), std::min<size_t>(16'384, size));
      // Islands are 4 to 32 KiB long, far less than the step, so they cannot meet. A file of
      // 1,500,000 bytes gets five, the last at 1,310,720.
      for (size_t at = 262'144; at < size; at += 262'144) {
        repeat_block(block, out, at, std::min(size, at + random.between(1, 8) * kBlock));
      }
      break;
  }
}

}  // namespace zelvan::bench
