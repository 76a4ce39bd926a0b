// The benchmarks' random numbers: splitmix64, so that a seed gives the same
// data with every standard library.
#pragma once

#include <cstdint>

struct SplitMix64 {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n) by the multiply-shift method; the bias is negligible for n < 2^32.
  std::uint64_t below(std::uint64_t n) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
  }
  // True with probability `per_million` / 10^6.
  bool chance(std::uint32_t per_million) { return below(1000000) < per_million; }
};
