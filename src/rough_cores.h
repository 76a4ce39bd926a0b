// Rough cores: a greedy scan of the seeds in degree order, each seed with
// its partner and their common neighbours grown into a clique-like core.
// Two ways give the same cores: the scan alone, seed by seed, and the scan
// with helper threads that find the seeds' cores ahead of it.
#pragma once

#include <cstdint>

// What the helpers did, for benchmarks: the cores they found ahead of the
// scan, how many of them the scan took, and the cores the scan grew itself
// (where a partner found ahead was taken meanwhile, or nothing was ready).
struct RoughCoresAhead {
  std::uint64_t found_ahead = 0;
  std::uint64_t taken_ahead = 0;
  std::uint64_t grown_by_scan = 0;
};
