// The distributed propagation in lockstep with one process, run under mpirun
// with any number of ranks: for every family graph, tuning and thread count,
// each rank compares after every iteration its owned nodes' runs and its
// ghosts' copies with the one-process plain run's table of that iteration,
// bit for bit, and the iteration counts. Prints one line per difference and
// exits with 1 if there is one.
//
//   mpi_propagation_check
#include <omp.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <mpi.h>

#include "graph_unweighted.h"
#include "mpi/distributed_cores.h"
#include "mpi/distributed_graph.h"
#include "mpi/distributed_run.h"
#include "mpi/collectives.h"
#include "random_graphs.h"
#include "mpi/shared_folder.h"
#include "test_files.h"
#include "tuning.h"
#include "vanso_unweighted.h"

using namespace random_graphs;

namespace {

std::string edge_text(const EdgeListGraph& g) {
  std::string text;
  for (const auto& [a, b] : g.edges) text += std::to_string(a) + ' ' + std::to_string(b) + '\n';
  return text;
}

struct Family {
  const char* name;
  double p;
  std::function<EdgeListGraph(Rng&)> make;
};

// Bipartite parts swap labels from one iteration to the next, and long paths
// and even cycles settle slowly: many iterations of few changes.
EdgeListGraph period_two_tails(Rng& rng) {
  std::vector<EdgeListGraph> parts;
  for (int i = 0; i < 30; ++i) {
    const auto a = static_cast<std::uint32_t>(between(rng, 1, 6)), b = static_cast<std::uint32_t>(between(rng, 1, 6));
    parts.push_back(complete_bipartite(a, b));
    parts.push_back(path(static_cast<std::uint32_t>(between(rng, 30, 90))));
    parts.push_back(cycle(2 * static_cast<std::uint32_t>(between(rng, 10, 40))));
  }
  return disjoint_union(parts);
}

const std::uint32_t kNodes = 2000;
const Family kFamilies[] = {
    {"planted", 0.75,
     [](Rng& rng) { return shuffled_ids(rng, planted_communities(rng, kNodes, kNodes / 8, 10, 0.85, kNodes / 10)); }},
    {"power_law", 0.6, [](Rng& rng) { return shuffled_ids(rng, power_law(rng, kNodes, 2.1, 6.0)); }},
    {"power_law_dense", 0.75, [](Rng& rng) { return shuffled_ids(rng, power_law(rng, kNodes, 2.1, 16.0)); }},
    // Long runs on the hubs, read by bounds.
    {"hubs_with_cliques", 0.75, [](Rng& rng) { return shuffled_ids(rng, hubs_with_cliques(rng, 3, 1500, 6)); }},
    {"stars_with_leaf_edges", 0.5,
     [](Rng& rng) {
       std::vector<EdgeListGraph> stars;
       for (int i = 0; i < 40; ++i) stars.push_back(star_with_leaf_edges(rng, 100, 50));
       return shuffled_ids(rng, disjoint_union(stars));
     }},
    // Twins: hubs' leaves and copied lists, spread over the ranks.
    {"copied_neighbours", 0.6,
     [](Rng& rng) { return shuffled_ids(rng, with_copied_neighbours(rng, power_law(rng, kNodes / 2, 2.1, 6.0), kNodes / 2)); }},
    {"clique_chain", 0.5, [](Rng& rng) { return with_isolated_nodes(rng, clique_chain(kNodes / 10, 10), 50); }},
    {"period_two_tails", 0.5, [](Rng& rng) { return shuffled_ids(rng, period_two_tails(rng)); }},
};

struct Setting {
  std::string name;
  Tuning tuning;
  int threads;
};

std::vector<Setting> settings() {
  std::vector<Setting> out = {{"plain", Tuning::plain(), 1}, {"defaults", Tuning{}, 2}, {"forced", Tuning::forced(), 1},
                              {"forced, 2 threads", Tuning::forced(), 2}};
  for (const char* less : {"staleness_test", "single_label_bounds", "bound_light_runs", "twin_classes", "local_sums"}) {
    Tuning t = Tuning::forced();
    for (const TuningSwitch& s : kTuningSwitches) {
      if (std::strcmp(s.name, less) == 0) t.*s.member = false;
    }
    out.push_back({std::string("forced less ") + less, t, 2});
  }
  return out;
}

// The one-process plain run's table after every iteration.
std::vector<LabelTable> one_process_tables(const std::string& text, double p) {
  Graph graph;
  std::ostringstream warnings;
  read_edge_list(text, graph, warnings);
  Algorithm alg(&graph);
  alg.tuning = Tuning::plain();
  alg.report = nullptr;
  alg.setp(p);
  std::vector<LabelTable> tables;
  alg.on_step = [&](Algorithm::Step step) {
    if (step == Algorithm::Step::iterated) tables.push_back(alg.new_labels);
  };
  alg.execute_vanso();
  return tables;
}

bool same_run(const LabelTable& a, NodeId i, const LabelTable& b, NodeId j) {
  return a.size(i) == b.size(j) &&
         (a.size(i) == 0 || std::memcmp(a.run(i), b.run(j), a.size(i) * sizeof(LabelEntry)) == 0);
}

// The first node whose run differs, as "node N" (global id), or "".
std::string first_difference(const DistributedRun& run, NodeId first_owned, const LabelTable& expected) {
  const GhostLayout& layout = run.layout();
  for (std::size_t i = 0; i < layout.local_count(); ++i) {
    const NodeId global = i < layout.owned ? first_owned + static_cast<NodeId>(i) : layout.ghosts[i - layout.owned];
    if (!same_run(run.table(), static_cast<NodeId>(i), expected, global)) {
      return (i < layout.owned ? "owned node " : "ghost of node ") + std::to_string(global);
    }
  }
  return "";
}

// One setting on one graph; "" when every iteration matched.
std::string check(const DistributedGraph& graph, double p, const Setting& setting,
                  const std::vector<LabelTable>& expected) {
  omp_set_num_threads(setting.threads);
  DistributedRun run(graph, p, setting.threads, setting.tuning);
  std::vector<CoreMembership> memberships;
  std::vector<Label> owned_keys;
  distributed_rough_cores(graph, run.layout(), setting.tuning, memberships, owned_keys);
  run.seed(std::move(memberships), owned_keys);
  std::string found;
  for (std::size_t iteration = 0;; ++iteration) {
    const bool going = run.iterate();
    if (!going) run.share_final_runs();
    if (found.empty() && iteration < expected.size()) {
      const std::string where = first_difference(run, graph.first_owned(), expected[iteration]);
      if (!where.empty()) found = "iteration " + std::to_string(iteration + 1) + ": " + where;
    }
    if (!going) break;
  }
  if (found.empty() && static_cast<std::size_t>(run.iteration_count()) != expected.size()) {
    found = std::to_string(run.iteration_count()) + " iterations, not " + std::to_string(expected.size());
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  const MPI_Comm comm = MPI_COMM_WORLD;
  // One folder for all ranks: rank 0's, written before the others read.
  std::unique_ptr<TempDir> dir;
  const std::string path = shared_folder(comm, dir);
  bool failed = false;
  std::uint64_t seed = 2700;
  for (const Family& family : kFamilies) {
    for (int k = 0; k < 1; ++k, ++seed) {
      Rng rng(seed);
      const std::string text = edge_text(family.make(rng));
      const DistributedGraph graph = read_on_all_ranks(path, dir != nullptr, seed, text, comm);
      const std::vector<LabelTable> expected = one_process_tables(text, family.p);
      for (const Setting& setting : settings()) {
        const std::string found = check(graph, family.p, setting, expected);
        if (!found.empty()) {
          std::cerr << "rank " << rank_of(comm) << ", " << family.name << " graph " << k << ", " << setting.name
                    << ": " << found << '\n';
        }
        failed = collectives::any_rank(!found.empty(), comm) || failed;
      }
    }
  }
  MPI_Barrier(comm);
  dir.reset();
  MPI_Finalize();
  return failed ? 1 : 0;
}
