// The distributed rough cores against the one-process scan, run under
// mpirun with any number of ranks: for every graph and way (the token; the
// rounds with one, two, five and the default number of seeds per rank and
// round), each rank compares the cores of its nodes and the keys it owns
// with the one-process cores. Prints one line per difference and exits
// with 1 if there is one.
//
//   mpi_cores_check
#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <mpi.h>

#include "graph_unweighted.h"
#include "mpi/collectives.h"
#include "mpi/distributed_cores.h"
#include "mpi/distributed_graph.h"
#include "mpi/ghost_layout.h"
#include "mpi/shared_folder.h"
#include "random_graphs.h"
#include "tuning.h"
#include "vanso_unweighted.h"

using namespace random_graphs;

namespace {

struct Case {
  const char* name;
  std::function<EdgeListGraph(Rng&)> make;
};

// Cores that overlap and chain, hubs that every seed reaches within two
// hops, cliques cut by the rank boundaries, nodes of equal degree (ties by
// id), and ranks with no node or no seed of their own.
const Case kCases[] = {
    {"overlapping_groups",
     [](Rng& rng) { return shuffled_ids(rng, planted_communities(rng, 600, 120, 12, 0.95, 60)); }},
    {"planted", [](Rng& rng) { return shuffled_ids(rng, planted_communities(rng, 2000, 250, 10, 0.85, 200)); }},
    {"power_law", [](Rng& rng) { return shuffled_ids(rng, power_law(rng, 1500, 2.1, 8.0)); }},
    {"hubs_with_cliques", [](Rng& rng) { return shuffled_ids(rng, hubs_with_cliques(rng, 3, 400, 7)); }},
    {"clique_chain_in_order", [](Rng&) { return clique_chain(60, 7); }},
    {"clique_chain_shuffled", [](Rng& rng) { return shuffled_ids(rng, clique_chain(60, 7)); }},
    {"complete", [](Rng&) { return complete(30); }},
    {"copied_neighbours",
     [](Rng& rng) { return shuffled_ids(rng, with_copied_neighbours(rng, power_law(rng, 400, 2.1, 5.0), 300)); }},
    {"star_with_leaf_edges", [](Rng& rng) { return star_with_leaf_edges(rng, 200, 150); }},
    {"few_nodes", [](Rng&) { return complete(3); }},
    {"low_degrees_only", [](Rng&) { return disjoint_union({path(40), cycle(9)}); }},
};

std::string edge_text(const EdgeListGraph& g) {
  std::string text;
  for (const auto& [a, b] : g.edges) text += std::to_string(a) + ' ' + std::to_string(b) + '\n';
  return text;
}

// Per owned node, the keys of its cores, ascending; and the keys owned here.
struct Share {
  std::vector<std::vector<Label>> keys_of;
  std::vector<Label> owned_keys;
  bool operator==(const Share& other) const { return keys_of == other.keys_of && owned_keys == other.owned_keys; }
};

Share one_process_share(const std::string& text, const DistributedGraph& graph) {
  Graph whole;
  std::ostringstream warnings;
  read_edge_list(text, whole, warnings);
  Algorithm alg(&whole);
  RoughCores cores;
  alg.roughcores(cores);
  Share share;
  share.keys_of.resize(graph.end_owned() - graph.first_owned());
  for (std::size_t c = 0; c < cores.keys.size(); ++c) {
    const Label key = cores.keys[c];
    if (key >= graph.first_owned() && key < graph.end_owned()) share.owned_keys.push_back(key);
    for (std::uint64_t m = cores.offsets[c]; m < cores.offsets[c + 1]; ++m) {
      const NodeId v = cores.members[m];
      if (v >= graph.first_owned() && v < graph.end_owned()) share.keys_of[v - graph.first_owned()].push_back(key);
    }
  }
  for (auto& keys : share.keys_of) std::sort(keys.begin(), keys.end());
  return share;
}

Share distributed_share(const DistributedGraph& graph, const Tuning& tuning) {
  const GhostLayout layout = build_ghost_layout(graph);
  std::vector<CoreMembership> memberships;
  Share share;
  distributed_rough_cores(graph, layout, tuning, memberships, share.owned_keys);
  share.keys_of.resize(graph.end_owned() - graph.first_owned());
  for (const CoreMembership& m : memberships) share.keys_of[m.member - graph.first_owned()].push_back(m.key);
  for (auto& keys : share.keys_of) std::sort(keys.begin(), keys.end());
  std::sort(share.owned_keys.begin(), share.owned_keys.end());
  return share;
}

struct Way {
  std::string name;
  Tuning tuning;
};

std::vector<Way> ways() {
  Tuning token;
  token.core_rounds = false;
  std::vector<Way> out = {{"token", token}};
  for (std::size_t seeds : {std::size_t{1}, std::size_t{2}, std::size_t{5}, Tuning{}.core_seeds_per_round}) {
    Tuning t;
    t.choose_by_cost = false;  // the rounds on one rank too
    t.core_seeds_per_round = seeds;
    out.push_back({"rounds of " + std::to_string(seeds), t});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  const MPI_Comm comm = MPI_COMM_WORLD;
  std::unique_ptr<TempDir> dir;
  const std::string path = shared_folder(comm, dir);
  bool failed = false;
  std::uint64_t seed = 2750;
  for (const Case& c : kCases) {
    for (int k = 0; k < 2; ++k, ++seed) {
      Rng rng(seed);
      const std::string text = edge_text(c.make(rng));
      const DistributedGraph graph = read_on_all_ranks(path, dir != nullptr, seed, text, comm);
      const Share expected = one_process_share(text, graph);
      for (const Way& way : ways()) {
        const bool differs = !(distributed_share(graph, way.tuning) == expected);
        if (differs) std::cerr << "rank " << rank_of(comm) << ", " << c.name << " graph " << k << ", " << way.name << '\n';
        failed = collectives::any_rank(differs, comm) || failed;
      }
    }
  }
  MPI_Barrier(comm);
  dir.reset();
  MPI_Finalize();
  return failed ? 1 : 0;
}
