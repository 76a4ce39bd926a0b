// Renumbering the neighbour lists into another node order (lists_renumbered.h,
// node_order.h): every list lands whole, in its own order, with its ids
// renumbered, on any thread count; and on lists of several huge pages, the
// ones given back while they are read, no list is read after its pages went.
#include <omp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "graph_unweighted.h"
#include "lists_renumbered.h"
#include "random_graphs.h"

namespace {

using namespace random_graphs;

Adjacency random_adjacency(std::uint32_t nodes, double mean_degree, std::uint64_t seed) {
  Rng rng(seed);
  const EdgeListGraph g = erdos_renyi(rng, nodes, mean_degree);
  std::vector<std::pair<NodeId, NodeId>> edges(g.edges.begin(), g.edges.end());
  return graph_from_edges(g.node_count, edges).adjacency;
}

TEST(RenumberedLists, EveryListMovesWholeWithItsIdsRenumbered) {
  struct SavedThreads {
    int count = omp_get_max_threads();
    ~SavedThreads() { omp_set_num_threads(count); }
  } saved;
  // Small lists (one heap block), and lists of 16 MB: far past a huge page
  // per thread, with isolated nodes among them.
  const struct {
    std::uint32_t nodes;
    double mean_degree;
  } cases[] = {{1000, 3.0}, {400000, 10.0}};
  for (const auto& c : cases) {
    const Adjacency original = random_adjacency(c.nodes, c.mean_degree, 7);
    const std::size_t n = original.size();
    std::vector<NodeId> from(n), number(n);
    std::iota(from.begin(), from.end(), 0);
    Rng rng(11);
    std::shuffle(from.begin(), from.end(), rng);
    for (std::size_t j = 0; j < n; ++j) number[from[j]] = static_cast<NodeId>(j);
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(std::to_string(c.nodes) + " nodes, " + std::to_string(threads) + " threads");
      omp_set_num_threads(threads);
      Adjacency adj = original;
      renumber_lists(adj, from, number);
      ASSERT_EQ(adj.size(), n);
      ASSERT_EQ(adj.targets.size(), original.targets.size());
      for (std::size_t j = 0; j < n; ++j) {
        const NeighbourRange was = original[from[j]];
        const NeighbourRange is = adj[static_cast<NodeId>(j)];
        ASSERT_EQ(is.size(), was.size()) << "list " << j;
        for (std::size_t i = 0; i < was.size(); ++i) ASSERT_EQ(is.begin()[i], number[was.begin()[i]]) << "list " << j;
      }
      renumber_lists(adj, number, from);  // and back
      ASSERT_TRUE(std::equal(adj.targets.begin(), adj.targets.end(), original.targets.begin()));
      ASSERT_TRUE(std::equal(adj.offsets.begin(), adj.offsets.end(), original.offsets.begin()));
    }
  }
}

}  // namespace
