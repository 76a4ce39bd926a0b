// Seeded graph generators for tests. All sampling goes through the helpers
// below rather than the standard distributions, whose output differs between
// standard libraries; the same seed gives the same graph everywhere.
#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

struct EdgeListGraph {
  std::uint32_t node_count = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;  // ids < node_count
};

namespace random_graphs {

using Rng = std::mt19937_64;

// Uniform-ish integer in [0, bound); bound must be positive.
std::uint64_t below(Rng& rng, std::uint64_t bound);
// Integer in [low, high].
std::uint64_t between(Rng& rng, std::uint64_t low, std::uint64_t high);
// Double in [0, 1) with 53 random bits.
double unit(Rng& rng);
bool chance(Rng& rng, double probability);

// Fixed shapes.
EdgeListGraph path(std::uint32_t n);
EdgeListGraph cycle(std::uint32_t n);                   // n >= 3 for a proper cycle
EdgeListGraph star(std::uint32_t leaves);               // centre 0
EdgeListGraph complete(std::uint32_t n);
EdgeListGraph complete_bipartite(std::uint32_t a, std::uint32_t b);  // parts [0, a) and [a, a + b)
// `count` cliques of `size` nodes, in id order, each joined to the next by
// one edge from its last node to the next one's first.
EdgeListGraph clique_chain(std::uint32_t count, std::uint32_t size);

// Random shapes.
EdgeListGraph erdos_renyi(Rng& rng, std::uint32_t n, double mean_degree);
// `groups` dense groups of roughly `group_size` nodes, overlapping where they
// share nodes, with edges inside a group kept with `inner` probability, plus
// `noise` random edges over the whole node range.
EdgeListGraph planted_communities(Rng& rng, std::uint32_t n, std::uint32_t groups,
                                  std::uint32_t group_size, double inner, std::uint32_t noise);

// Heavy-tailed shapes, with hubs. Degrees drawn in proportion to weights
// (rank + 1)^(-1 / (exponent - 1)), a power law of that exponent, scaled to
// `mean_degree`.
EdgeListGraph power_law(Rng& rng, std::uint32_t n, double exponent, double mean_degree);
// A star (centre 0) with `extra` random edges among its leaves.
EdgeListGraph star_with_leaf_edges(Rng& rng, std::uint32_t leaves, std::uint32_t extra);
// `hubs` nodes (ids 0 ..), each joined to every node of `cliques` cliques of
// 2 to `max_clique` nodes; every clique hangs on one to all of the hubs.
EdgeListGraph hubs_with_cliques(Rng& rng, std::uint32_t hubs, std::uint32_t cliques, std::uint32_t max_clique);

// Graph combinators.
EdgeListGraph disjoint_union(const std::vector<EdgeListGraph>& parts);
// Same graph under a random renumbering of its nodes, so results do not
// depend on generators handing out ids in a tidy order.
EdgeListGraph shuffled_ids(Rng& rng, const EdgeListGraph& graph);
// Adds `count` nodes without edges at random positions among the ids.
EdgeListGraph with_isolated_nodes(Rng& rng, const EdgeListGraph& graph, std::uint32_t count);
// Adds `count` nodes, each joined to every neighbour of an earlier node drawn
// at random (copies of copies too): nodes of equal neighbour lists, as web
// crawls and page graphs are full of.
EdgeListGraph with_copied_neighbours(Rng& rng, const EdgeListGraph& graph, std::uint32_t count);
// Appends `count` repeats of existing edges (some reversed) and self pairs,
// which graph builders must tolerate without changing the graph.
EdgeListGraph with_messy_edges(Rng& rng, const EdgeListGraph& graph, std::uint32_t count);
// The labelled graph on `n` nodes whose edges are the set bits of `mask`,
// the pairs (u, v), u < v, taken in lexicographic order.
EdgeListGraph from_edge_mask(std::uint32_t n, std::uint64_t mask);

// Sorted, duplicate-free, symmetric neighbour lists without self loops, one
// per node id below node_count (isolated nodes get an empty list).
std::vector<std::vector<std::uint32_t>> to_adjacency(const EdgeListGraph& graph);

}  // namespace random_graphs
