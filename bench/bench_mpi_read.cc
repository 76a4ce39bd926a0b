// Times the distributed reader under mpirun: from the first rank's start to
// the last rank's end, and each rank's peak resident memory, nodes, lists'
// entries and input bytes, one line per rank.
//   mpirun -np P bench_mpi_read FILE
#include <sys/resource.h>

#include <cstdio>
#include <vector>

#include <mpi.h>

#include "bench_util.h"
#include "graph_unweighted.h"
#include "mpi/distributed_graph.h"

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  if (argc != 2) {
    if (rank == 0) std::fprintf(stderr, "usage: bench_mpi_read FILE\n");
    MPI_Finalize();
    return 2;
  }
  const double before = bench::megabytes(bench::peak_rss_bytes());
  MPI_Barrier(MPI_COMM_WORLD);
  const double start = MPI_Wtime();
  const DistributedGraph graph = read_distributed(argv[1], ReadOptions{}, MPI_COMM_WORLD);
  MPI_Barrier(MPI_COMM_WORLD);
  const double seconds = MPI_Wtime() - start;
  const double mine[4] = {bench::megabytes(bench::peak_rss_bytes()), before,
                          static_cast<double>(graph.end_owned() - graph.first_owned()),
                          static_cast<double>(graph.targets.size())};
  std::vector<double> all(4 * static_cast<std::size_t>(ranks));
  MPI_Gather(mine, 4, MPI_DOUBLE, all.data(), 4, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  if (rank == 0) {
    std::printf("file           %s\nranks          %d\nnode_count     %llu\nedge_count     %llu\n", argv[1], ranks,
                static_cast<unsigned long long>(graph.node_count), static_cast<unsigned long long>(graph.edge_count));
    std::printf("read_seconds   %.3f\n", seconds);
    for (int r = 0; r < ranks; ++r) {
      const double* a = &all[4 * static_cast<std::size_t>(r)];
      std::printf("rank %-3d peak_rss_mb %.1f (%.1f before), nodes %.0f, entries %.0f\n", r, a[0], a[1], a[2], a[3]);
    }
  }
  MPI_Finalize();
  return 0;
}
