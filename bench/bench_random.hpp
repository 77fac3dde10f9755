// The random stream of the benchmarks' generated genomes: xoshiro256** seeded through splitmix64,
// fast and the same on every machine, so that a seed always writes the same genome.
#pragma once

#include <cmath>
#include <cstdint>

namespace norvane::bench {

class Random {
 public:
  explicit Random(std::uint64_t seed) {
    for (auto& word : state_) {
      seed += 0x9E3779B97F4A7C15;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
      word = z ^ (z >> 31);
    }
  }
  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }
  // A whole number in [low, high].
  std::uint64_t between(std::uint64_t low, std::uint64_t high) { return low + below(high - low + 1); }
  char base() { return "ACGT"[next() >> 62]; }
  // Uniform in (0, 1), never 0: its logarithm is finite.
  double uniform() { return (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0; }
  double uniform(double low, double high) { return low + (high - low) * uniform(); }
  // The gap to the next event of a process with `rate` events a base: placing rare events by their
  // gaps costs one draw an event, not one a base.
  std::uint64_t gap(double rate) { return static_cast<std::uint64_t>(-std::log(uniform()) / rate); }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t state_[4];
};

}  // namespace norvane::bench
