// The benchmarks' pseudo-random numbers: fast, and the same on every machine for a given seed,
// so that a recording can be rebuilt and a result compared across runs.
#pragma once

#include <cstdint>

namespace zelvan::bench {

// SplitMix64: every seed, 0 included, gives a well-mixed sequence.
class BenchRandom {
 public:
  explicit BenchRandom(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  uint64_t between(uint64_t low, uint64_t high) { return low + next() % (high - low + 1); }
  // True with probability `p` (0 to 1).
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }

 private:
  uint64_t state_;
};

// One seed from several numbers, for streams that must not follow each other.
inline uint64_t mix_seed(uint64_t a, uint64_t b, uint64_t c = 0) {
  const uint64_t ab = BenchRandom(a).next() ^ b;
  return BenchRandom(BenchRandom(ab).next() ^ c).next();
}

}  // namespace zelvan::bench
