// vanso-mpi: the run of vanso spread over the ranks of an MPI job, with the
// same options and the same bytes on both files and both streams. Only rank
// 0 writes to the console; every rank stops with the same exit status.
#include <fcntl.h>
#include <mpi.h>
#include <omp.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <new>
#include <string_view>

#include "atomic_file.h"
#include "failure.h"
#include "heap_policy.h"
#include "main_vanso_unweighted.h"
#include "messages.h"
#include "mpi/distributed_communities.h"
#include "mpi/distributed_cores.h"
#include "mpi/distributed_graph.h"
#include "mpi/distributed_run.h"
#include "mpi/distributed_writer.h"
#include "mpi/collectives.h"
#include "mpi/run_figures.h"

using collectives::any_rank;
using collectives::bytes_sent_to_others;

namespace {

int world_rank = 0;

// Every way out of the process, parse_args's exits included, leaves MPI
// properly, so that mpirun adds nothing of its own.
void finalize_at_exit() {
  int initialized = 0, finalized = 0;
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  if (initialized && !finalized) MPI_Finalize();
}

// The console's standard error, kept by the ranks that silence theirs.
int console_errors = -1;

// Ranks other than 0 write nothing to the console: their stdout and stderr
// go to /dev/null.
void silence_other_ranks() {
  if (world_rank == 0) return;
  console_errors = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  ::close(null);
}

// Out of memory on any rank: the one-process message reaches the console
// from the rank that ran out, which exits with 1, and mpirun then ends the
// others. Async-signal-safe, as the handler needs.
void before_out_of_memory_message() noexcept {
  discard_temporary_file();
  if (console_errors >= 0) ::dup2(console_errors, STDERR_FILENO);
}

// The tests' way to run out of memory on one rank as detection starts:
// VANSO_MPI_OUT_OF_MEMORY_ON_RANK=R.
void run_out_of_memory_if_asked() {
  const char* rank = std::getenv("VANSO_MPI_OUT_OF_MEMORY_ON_RANK");
  if (rank && std::atoi(rank) == world_rank) throw std::bad_alloc();
}

// The outputs that carry belonging coefficients or the run's record are
// written by vanso only.
void refuse_other_outputs() {
  const struct {
    const char* option;
    const char* path;
  } others[] = {{"-osoft", soft_outputfile},
                {"-ogexf", gexf_outputfile},
                {"-ographml", graphml_outputfile},
                {"-orecord", record_outputfile}};
  for (const auto& other : others) {
    if (other.path) fail_usage(messages::not_in_distributed_run(other.option));
  }
}

void exit_on_every_rank(bool failed_here_or_anywhere) {
  if (any_rank(failed_here_or_anywhere, MPI_COMM_WORLD)) std::exit(kExitFailure);
}

// Seconds since the last lap, in `seconds`.
class Laps {
 public:
  void lap(double& seconds) {
    const double now = MPI_Wtime();
    seconds = now - started_;
    started_ = now;
  }

 private:
  double started_ = MPI_Wtime();
};

DistributedGraph read_graph(std::ostream* console) {
  ReadOptions read_options;
  if (comment_chars) read_options.comment_chars = comment_chars;
  read_options.two_fields = two_fields;
  read_options.header_lines = header_lines;
  DistributedGraph graph = read_distributed(inputfile, read_options, MPI_COMM_WORLD);
  if (console) {
    *console << "number of nodes: " << graph.node_count << '\n' << std::flush;
    *console << "number of edges: " << graph.edge_count << '\n' << std::flush;
  }
  return graph;
}

// The rough cores, the starting labels and the propagation until it settles.
void detect(DistributedRun& run, const DistributedGraph& graph, std::ostream* console, RunFigures& figures,
            Laps& laps) {
  {
    std::vector<CoreMembership> memberships;
    std::vector<Label> owned_keys;
    const std::uint64_t bytes_before = bytes_sent_to_others();
    figures.cores = distributed_rough_cores(graph, run.layout(), Tuning{}, memberships, owned_keys);
    figures.end_phase("cores");
    run.seed(std::move(memberships), owned_keys);
    figures.end_phase("seed");
    figures.cores_bytes = bytes_sent_to_others() - bytes_before;
  }
  laps.lap(figures.cores_s);
  while (run.iterate()) {
  }
  figures.end_phase("propagation");
  laps.lap(figures.propagation_s);
  figures.bytes_per_iteration = run.bytes_per_iteration();
  if (console) {
    *console << "number of iterations of label propagation: " << run.iteration_count() << '\n' << std::flush;
  }
}

// Detection, then removal and splitting; the run's tables go before the
// files are written.
CommunityMap find_communities(const DistributedGraph& graph, std::ostream* console, RunFigures& figures, Laps& laps) {
  DistributedRun run(graph, para_p, omp_get_max_threads());
  figures.end_phase("layout");
  figures.ghosts = run.layout().ghosts.size();
  detect(run, graph, console, figures, laps);

  set_run_phase("writing");
  const std::uint64_t bytes_before = bytes_sent_to_others();
  run.share_final_runs();
  figures.end_phase("final_runs");
  CommunityMap communities = owned_communities(graph, run.layout(), run.table());
  figures.finish_bytes = bytes_sent_to_others() - bytes_before;
  figures.end_phase("communities");
  return communities;
}

int run_job() {
  std::ostream* const console = world_rank != 0 ? nullptr : quiet ? nullptr
                                : any_output_is_standard_output() ? &std::cerr : &std::cout;
  // Rank 0 checks the outputs; they lie on the file system every rank shares.
  exit_on_every_rank(world_rank == 0 && !check_outputs());
  RunFigures figures;
  figures.rank = world_rank;
  Laps laps;
  set_run_phase("reading");
  const DistributedGraph graph = read_graph(console);
  figures.end_phase("reading");
  laps.lap(figures.read_s);

  set_run_phase("detection");
  run_out_of_memory_if_asked();
  const CommunityMap communities = find_communities(graph, console, figures, laps);
  const std::uint64_t bytes_before = bytes_sent_to_others();
  const char* n2c = n2c_outputfile ? output_path(n2c_outputfile) : nullptr;
  const char* c2n = c2n_outputfile ? output_path(c2n_outputfile) : nullptr;
  const bool written = write_results(graph, communities, n2c, c2n);
  figures.finish_bytes += bytes_sent_to_others() - bytes_before;
  figures.end_phase("writing");
  laps.lap(figures.finish_s);
  write_figures_if_asked(figures);
  if (!written) return kExitFailure;
  if (console) *console << "Done." << '\n' << std::flush;
  return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  // The exchanges' buffers too would stay resident once freed.
  give_large_blocks_back();
  MPI_Init(&argc, &argv);
  std::atexit(finalize_at_exit);
  MPI_Comm_rank(MPI_COMM_WORLD, &world_rank);
  std::ios::sync_with_stdio(false);
  install_out_of_memory_handler(before_out_of_memory_message);
  silence_other_ranks();
  parse_args(argc, argv);
  refuse_other_outputs();
  if (thread_count > 0) omp_set_num_threads(thread_count);
  try {
    return run_job();
  } catch (const std::bad_alloc&) {
    fail_out_of_memory();
  } catch (const std::length_error&) {
    fail_out_of_memory();
  }
}
