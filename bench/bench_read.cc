// Times the edge-list reader: one Graph built from a file, with its wall time,
// the time of its phases (cutting lines and names, giving ids, building the
// lists), throughput, the resulting counts and the process's peak resident
// memory. --plain reads with every speed-up of the reader off; --off SWITCH
// (repeatable) turns one of them off.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "bench_util.h"
#include "graph_unweighted.h"

namespace {

// The switch of `tuning` called `name`, or null.
bool* read_switch(ReadTuning& tuning, const char* name) {
  // Ties a switch's command-line name to its bool member of ReadTuning, so one table serves both
  // the lookup and the assignment.
  struct Named {
    const char* name;
    bool ReadTuning::*member;
  };
  static const Named kSwitches[] = {{"numeric_names", &ReadTuning::numeric_names},
                                    {"quick_number_lines", &ReadTuning::quick_number_lines},
                                    {"compact_number_batches", &ReadTuning::compact_number_batches},
                                    {"fetch_names_ahead", &ReadTuning::fetch_names_ahead},
                                    {"build_in_place", &ReadTuning::build_in_place},
                                    {"move_edge_pages", &ReadTuning::move_edge_pages},
                                    {"fill_on_two_lanes", &ReadTuning::fill_on_two_lanes}};
  // Exact, case-sensitive match; the address returned points into the caller's tuning, so writing
  // through it turns that switch off there.
  for (const Named& s : kSwitches) {
    if (std::strcmp(s.name, name) == 0) return &(tuning.*s.member);
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  bool plain = false;
  ReadTuning tuning;
  std::string offs;
  // FILE must be argv[1]; options are scanned from argv[2], and an --off with a missing or unknown
  // name ends the scan as a usage error.
  bool usage_error = argc < 2;
  for (int i = 2; i < argc && !usage_error; ++i) {
    if (std::strcmp(argv[i], "--plain") == 0) {
      plain = true;
      // Replaces the whole tuning, so any --off given before --plain is undone, though offs still
      // lists it in the file line.
      tuning = ReadTuning::plain();
    } else if (std::strcmp(argv[i], "--off") == 0 && i + 1 < argc && read_switch(tuning, argv[i + 1])) {
      *read_switch(tuning, argv[++i]) = false;
      offs += std::string(" --off ") + argv[i];
    } else {
      usage_error = true;
    }
  }
  if (usage_error) {
    std::fprintf(stderr, "usage: bench_read FILE [--plain] [--off SWITCH]...\n");
    return 2;
  }
  // Read before reading starts, so the load reflects the machine rather than this run.
  const std::string load_at_start = bench::load_average();
  const std::uint64_t rss_before = bench::peak_rss_bytes();
  const double start = bench::now_seconds();
  const double cpu_start = bench::cpu_seconds();
  ReadPhases phases;
  ReadOptions options;
  options.phases = &phases;
  Graph graph;
  // A failed open becomes a ReadOutcome carrying strerror(errno), so it is reported through the
  // same message and exit status 1 as a failed read.
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  const ReadOutcome outcome =
      fd < 0 ? ReadOutcome{ReadError::cannot_open, 0, std::strerror(errno), {}}
             : read_edge_list(fd, graph, std::cerr, tuning, options);
  if (outcome.error != ReadError::none) {
    std::fprintf(stderr, "%s\n", read_error_message(outcome, argv[1]).c_str());
    return 1;
  }
  const double seconds = bench::now_seconds() - start;
  const double cpu = bench::cpu_seconds() - cpu_start;
  // Peak resident memory of the whole process so far, so it includes the rss_before figure printed
  // beside it.
  const std::uint64_t peak = bench::peak_rss_bytes();
  const double edges = static_cast<double>(graph.edge_count);

  std::printf("file             %s%s%s\n", argv[1], plain ? " (plain reader)" : "", offs.c_str());
  std::printf("load at start    %s\n", load_at_start.c_str());
  std::printf("node_count       %u\n", graph.node_count);
  std::printf("edge_count       %llu\n", static_cast<unsigned long long>(graph.edge_count));
  std::printf("read_seconds     %.3f (CPU %.3f)\n", seconds, cpu);
  std::printf("phases_seconds   lines %.3f, ids %.3f, lists %.3f\n", phases.text - phases.ids, phases.ids,
              phases.build);
  // Zero elapsed time prints 0 rather than dividing by zero; an empty graph likewise gives 0 bytes
  // per edge below.
  std::printf("edges_per_second %.3g\n", seconds > 0 ? edges / seconds : 0.0);
  std::printf("peak_rss_mb      %.1f (%.1f before reading)\n", bench::megabytes(peak),
              bench::megabytes(rss_before));
  // Uses the process peak, not the growth during reading: 800 MB over 100 million edges prints
  // 8.0.
  std::printf("bytes_per_edge   %.1f\n", edges > 0 ? static_cast<double>(peak) / edges : 0.0);
  return 0;
}
