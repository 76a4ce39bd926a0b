// Times the cover comparison in its phases: reading both covers, the NMI and
// F1 figures, and the omega index; best of --repeat, with the peak resident
// set after each phase.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_util.h"
#include "cover.h"
#include "cover_agreement.h"

namespace {

// Best round of one phase so far; both fields start at 1e300 so the first measured round always
// replaces them, and cpu is the CPU time of that same round, not the least CPU seen.
struct Timing {
  double wall = 1e300;
  double cpu = 1e300;
};

template <class Work>
void time_best(Timing& best, Work&& work) {
  const double start = bench::now_seconds(), cpu_start = bench::cpu_seconds();
  work();
  const double wall = bench::now_seconds() - start, cpu = bench::cpu_seconds() - cpu_start;
  // The pair is replaced together, and only on a strictly shorter wall time, so a tie keeps the
  // earlier round.
  if (wall < best.wall) best = {wall, cpu};
}

// The peak resident figure is read when print is called, not when the phase ran.
void print(const char* phase, const Timing& t) {
  std::printf("%-18s %.3f s (CPU %.3f)  peak RSS %.1f MB\n", phase, t.wall, t.cpu,
              bench::megabytes(bench::peak_rss_bytes()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_compare FIRST SECOND [--n2c] [--repeat R] [--system-malloc]\n");
    return 2;
  }
  CoverFormat format = CoverFormat::c2n;
  int repeat = 1;
  bool system_malloc = false;
  // Options start after the two paths; --repeat as the last argument, with no count after it, is
  // reported as unknown.
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--n2c") == 0) {
      format = CoverFormat::n2c;
    } else if (std::strcmp(argv[i], "--system-malloc") == 0) {
      system_malloc = true;
    } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  // As vanso-compare sets it, unless --system-malloc.
  if (!system_malloc) {
    // With glibc, requests of 32 MiB (33554432 bytes) or more are served by mmap, and free memory
    // at the top of the heap is trimmed back only past 1 GiB.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  std::printf("load at start      %s\n", bench::load_average().c_str());
  Timing reading, figures, omega, total;
  Agreement agreement;
  for (int r = 0; r < repeat; ++r) {
    const double start = bench::now_seconds(), cpu_start = bench::cpu_seconds();
    CoverPair pair;
    time_best(reading, [&] {
      const CoverReadResult read = read_cover_pair(argv[1], argv[2], format, pair);
      if (!read.ok) {
        std::fprintf(stderr, "%s\n", read.message.c_str());
        std::exit(1);
      }
    });
    time_best(figures, [&] { agreement = compare_covers(pair); });
    // Runs after the figures because compare_covers replaces the whole agreement, which would wipe
    // an omega set before it.
    time_best(omega, [&] { agreement.omega = omega_index(pair); });
    const double wall = bench::now_seconds() - start, cpu = bench::cpu_seconds() - cpu_start;
    // The total keeps its own best round, which need not be the round any phase's best came from.
    if (wall < total.wall) total = {wall, cpu};
  }
  print("read", reading);
  print("nmi and f1", figures);
  print("omega", omega);
  print("all (one round)", total);
  // A sum of two bests that may come from different rounds.
  std::printf("read + nmi + f1    %.3f s\n", reading.wall + figures.wall);
  // The agreement printed is the last round's.
  for (const auto& [name, value] : agreement_figures(agreement)) std::printf("%-24s %s\n", name.c_str(), value.c_str());
  return 0;
}
