// Times vanso-mpi's rough cores under mpirun, the token and the rounds
// alternated on the same distributed graph: per way and round, the time
// from every rank's start to the last rank's end, the token's turns or the
// rounds, the seeds asked about and the bytes sent (largest rank's and all
// ranks'), and whether the cores are the token's.
//   mpirun -np P bench_mpi_cores FILE [ROUNDS [SEEDS_PER_ROUND]]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <mpi.h>

#include "graph_unweighted.h"
#include "mpi/collectives.h"
#include "mpi/distributed_cores.h"
#include "mpi/distributed_graph.h"
#include "mpi/ghost_layout.h"
#include "tuning.h"

namespace {

struct Outcome {
  double seconds;
  CoreFigures figures;
  std::uint64_t bytes;
  std::vector<CoreMembership> memberships;
};

Outcome time_cores(const DistributedGraph& graph, const GhostLayout& layout, bool rounds, std::size_t seeds) {
  Tuning tuning;
  tuning.core_rounds = rounds;
  tuning.choose_by_cost = false;  // the rounds on one rank too, where vanso-mpi takes the token
  tuning.core_seeds_per_round = seeds;
  Outcome out;
  std::vector<Label> owned_keys;
  MPI_Barrier(graph.comm);
  const std::uint64_t bytes_before = collectives::bytes_sent_to_others();
  const double start = MPI_Wtime();
  out.figures = distributed_rough_cores(graph, layout, tuning, out.memberships, owned_keys);
  MPI_Barrier(graph.comm);
  out.seconds = MPI_Wtime() - start;
  out.bytes = collectives::bytes_sent_to_others() - bytes_before;
  std::sort(out.memberships.begin(), out.memberships.end(), [](const CoreMembership& a, const CoreMembership& b) {
    return a.member != b.member ? a.member < b.member : a.key < b.key;
  });
  return out;
}

bool same(const std::vector<CoreMembership>& a, const std::vector<CoreMembership>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
           return x.member == y.member && x.key == y.key;
         });
}

void report(const DistributedGraph& graph, const char* way, int round, const Outcome& o, bool same_cores) {
  const std::uint64_t steps = o.figures.token_passes + o.figures.rounds;
  const std::uint64_t most_bytes = collectives::max(graph.comm, o.bytes);
  const std::uint64_t all_bytes = collectives::sum(graph.comm, o.bytes);
  const std::uint64_t asked = collectives::sum(graph.comm, o.figures.seeds_asked + o.figures.questions);
  const std::uint64_t most_steps = collectives::max(graph.comm, steps);
  const bool all_same = !collectives::any_rank(!same_cores, graph.comm);
  if (graph.rank != 0) return;
  std::printf("%-7s round %d  %8.3f s  %s %6llu  asked %9llu  sent %8.2f MB (largest rank %8.2f MB)  %s\n", way, round,
              o.seconds, o.figures.rounds ? "rounds" : "turns ", static_cast<unsigned long long>(most_steps),
              static_cast<unsigned long long>(asked), all_bytes / 1e6, most_bytes / 1e6,
              all_same ? "same cores" : "DIFFERENT CORES");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (argc < 2 || argc > 4) {
    if (rank == 0) std::fprintf(stderr, "usage: bench_mpi_cores FILE [ROUNDS [SEEDS_PER_ROUND]]\n");
    MPI_Finalize();
    return 2;
  }
  const int rounds = argc >= 3 ? std::atoi(argv[2]) : 2;
  const std::size_t seeds = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : Tuning{}.core_seeds_per_round;
  const DistributedGraph graph = read_distributed(argv[1], ReadOptions{}, MPI_COMM_WORLD);
  const GhostLayout layout = build_ghost_layout(graph);
  for (int round = 1; round <= rounds; ++round) {
    const Outcome token = time_cores(graph, layout, false, seeds);
    report(graph, "token", round, token, true);
    const Outcome by_rounds = time_cores(graph, layout, true, seeds);
    report(graph, "rounds", round, by_rounds, same(token.memberships, by_rounds.memberships));
  }
  MPI_Finalize();
  return 0;
}
