// Times the edge-list reader: one Graph built from a file, with its wall time,
// throughput, the resulting counts and the process's peak resident memory.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_util.h"
#include "graph_unweighted.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_read FILE\n");
    return 2;
  }
  const std::string load_at_start = bench::load_average();
  const std::uint64_t rss_before = bench::peak_rss_bytes();
  const double start = bench::now_seconds();
  const double cpu_start = bench::cpu_seconds();
  Graph graph(argv[1], false);
  const double seconds = bench::now_seconds() - start;
  const double cpu = bench::cpu_seconds() - cpu_start;
  const std::uint64_t peak = bench::peak_rss_bytes();
  const double edges = static_cast<double>(graph.edge_count);

  std::printf("file             %s\n", argv[1]);
  std::printf("load at start    %s\n", load_at_start.c_str());
  std::printf("node_count       %u\n", graph.node_count);
  std::printf("edge_count       %llu\n", static_cast<unsigned long long>(graph.edge_count));
  std::printf("read_seconds     %.3f (CPU %.3f)\n", seconds, cpu);
  std::printf("edges_per_second %.3g\n", seconds > 0 ? edges / seconds : 0.0);
  std::printf("peak_rss_mb      %.1f (%.1f before reading)\n", bench::megabytes(peak),
              bench::megabytes(rss_before));
  std::printf("bytes_per_edge   %.1f\n", edges > 0 ? static_cast<double>(peak) / edges : 0.0);
  return 0;
}
