// Times the edge-list reader: one Graph built from a file, with its wall time,
// the time of its phases (cutting lines and names, giving ids, building the
// lists), throughput, the resulting counts and the process's peak resident
// memory. --plain reads with every speed-up of the reader off.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "bench_util.h"
#include "graph_unweighted.h"

int main(int argc, char** argv) {
  const bool plain = argc == 3 && std::strcmp(argv[2], "--plain") == 0;
  if (argc != 2 && !plain) {
    std::fprintf(stderr, "usage: bench_read FILE [--plain]\n");
    return 2;
  }
  const std::string load_at_start = bench::load_average();
  const std::uint64_t rss_before = bench::peak_rss_bytes();
  const double start = bench::now_seconds();
  const double cpu_start = bench::cpu_seconds();
  ReadPhases phases;
  ReadOptions options;
  options.phases = &phases;
  Graph graph;
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  const ReadOutcome outcome =
      fd < 0 ? ReadOutcome{ReadError::cannot_open, 0, std::strerror(errno), {}}
             : read_edge_list(fd, graph, std::cerr, plain ? ReadTuning::plain() : ReadTuning{}, options);
  if (outcome.error != ReadError::none) {
    std::fprintf(stderr, "%s\n", read_error_message(outcome, argv[1]).c_str());
    return 1;
  }
  const double seconds = bench::now_seconds() - start;
  const double cpu = bench::cpu_seconds() - cpu_start;
  const std::uint64_t peak = bench::peak_rss_bytes();
  const double edges = static_cast<double>(graph.edge_count);

  std::printf("file             %s%s\n", argv[1], plain ? " (plain reader)" : "");
  std::printf("load at start    %s\n", load_at_start.c_str());
  std::printf("node_count       %u\n", graph.node_count);
  std::printf("edge_count       %llu\n", static_cast<unsigned long long>(graph.edge_count));
  std::printf("read_seconds     %.3f (CPU %.3f)\n", seconds, cpu);
  std::printf("phases_seconds   lines %.3f, ids %.3f, lists %.3f\n", phases.text - phases.ids, phases.ids,
              phases.build);
  std::printf("edges_per_second %.3g\n", seconds > 0 ? edges / seconds : 0.0);
  std::printf("peak_rss_mb      %.1f (%.1f before reading)\n", bench::megabytes(peak),
              bench::megabytes(rss_before));
  std::printf("bytes_per_edge   %.1f\n", edges > 0 ? static_cast<double>(peak) / edges : 0.0);
  return 0;
}
