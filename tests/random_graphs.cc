/*
 * Implements the seeded generators declared in random_graphs.h. Every random draw goes through
 * below, between, unit and chance, which use only the raw 64-bit outputs of the mt19937_64 engine,
 * so a seed fixes the graph whatever the standard library. Fixed shapes emit edges in id order,
 * random shapes draw pairs and mostly skip those whose ends coincide, and the combinators offset,
 * renumber or extend a given EdgeListGraph into a new one. Each generator consumes draws in a
 * fixed order, so adding or reordering a draw changes every graph later made from the same seed.
 * to_adjacency gives the normalised view that tests compare against.
 */
#include "random_graphs.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace random_graphs {

// The bound must be nonzero, since a modulo by zero is undefined.
std::uint64_t below(Rng& rng, std::uint64_t bound) {
  // The modulo bias is far too small to matter for test graphs.
  return rng() % bound;
}

// Inclusive range: between(rng, 2, 5) asks below for 4 values and returns 2 to 5; high must not be
// below low.
std::uint64_t between(Rng& rng, std::uint64_t low, std::uint64_t high) {
  return low + below(rng, high - low + 1);
}

// Keeps the top 53 bits and scales them by 2^-53, so the largest result is 1 - 2^-53; chance(rng,
// 0) is therefore always false and chance(rng, 1) always true.
double unit(Rng& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

bool chance(Rng& rng, double probability) { return unit(rng) < probability; }

EdgeListGraph path(std::uint32_t n) {
  EdgeListGraph g{n, {}};
  for (std::uint32_t v = 1; v < n; ++v) g.edges.push_back({v - 1, v});
  return g;
}

EdgeListGraph cycle(std::uint32_t n) {
  EdgeListGraph g = path(n);
  // The closing edge is added only from 3 nodes: for n = 2 it would repeat the path's one edge,
  // and for n = 1 it would be a self pair.
  if (n >= 3) g.edges.push_back({n - 1, 0});
  return g;
}

EdgeListGraph star(std::uint32_t leaves) {
  EdgeListGraph g{leaves + 1, {}};
  for (std::uint32_t v = 1; v <= leaves; ++v) g.edges.push_back({0, v});
  return g;
}

EdgeListGraph complete(std::uint32_t n) {
  EdgeListGraph g{n, {}};
  for (std::uint32_t u = 0; u < n; ++u)
    for (std::uint32_t v = u + 1; v < n; ++v) g.edges.push_back({u, v});
  return g;
}

EdgeListGraph complete_bipartite(std::uint32_t a, std::uint32_t b) {
  EdgeListGraph g{a + b, {}};
  for (std::uint32_t u = 0; u < a; ++u)
    for (std::uint32_t v = a; v < a + b; ++v) g.edges.push_back({u, v});
  return g;
}

EdgeListGraph clique_chain(std::uint32_t count, std::uint32_t size) {
  std::vector<EdgeListGraph> cliques(count, complete(size));
  EdgeListGraph g = disjoint_union(cliques);
  // After the union, clique c holds ids c*size to c*size+size-1; count 3 and size 3 give links
  // (2,3) and (5,6). The size > 0 test keeps size - 1 from wrapping.
  for (std::uint32_t c = 0; size > 0 && c + 1 < count; ++c) g.edges.push_back({c * size + size - 1, (c + 1) * size});
  return g;
}

EdgeListGraph erdos_renyi(Rng& rng, std::uint32_t n, double mean_degree) {
  EdgeListGraph g{n, {}};
  if (n < 2) return g;
  // Pairs drawn with replacement: repeats and reversed repeats are left in,
  // as the graph builders must tolerate them.
  const auto m = static_cast<std::uint64_t>(std::llround(mean_degree * n / 2.0));
  for (std::uint64_t i = 0; i < m; ++i) {
    const auto u = static_cast<std::uint32_t>(below(rng, n));
    const auto v = static_cast<std::uint32_t>(below(rng, n));
    if (u != v) g.edges.push_back({u, v});
  }
  return g;
}

EdgeListGraph planted_communities(Rng& rng, std::uint32_t n, std::uint32_t groups,
                                  std::uint32_t group_size, double inner, std::uint32_t noise) {
  EdgeListGraph g{n, {}};
  if (n < 2) return g;
  // Groups are windows over the id range with random starts, so neighbouring
  // windows share nodes; a few members are swapped for random far nodes to
  // make overlaps that are not contiguous.
  for (std::uint32_t k = 0; k < groups; ++k) {
    // The size is drawn from [max(2, group_size/2), max(2, group_size*3/2)] and capped at n;
    // group_size 8 gives 4 to 12.
    const std::uint32_t size = std::min<std::uint32_t>(
        n, static_cast<std::uint32_t>(between(rng, std::max<std::uint32_t>(2, group_size / 2),
                                              std::max<std::uint32_t>(2, group_size * 3 / 2))));
    const auto start = static_cast<std::uint32_t>(below(rng, n));
    std::vector<std::uint32_t> members;
    for (std::uint32_t i = 0; i < size; ++i) {
      // About one slot in ten takes a random node instead of the next id of the window; the modulo
      // wraps windows past n - 1 back to 0.
      if (chance(rng, 0.1))
        members.push_back(static_cast<std::uint32_t>(below(rng, n)));
      else
        members.push_back((start + i) % n);
    }
    // Removing members drawn twice tries each pair inside the group once and rules out self pairs.
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    for (std::size_t i = 0; i < members.size(); ++i)
      for (std::size_t j = i + 1; j < members.size(); ++j)
        if (chance(rng, inner)) g.edges.push_back({members[i], members[j]});
  }
  for (std::uint32_t i = 0; i < noise; ++i) {
    const auto u = static_cast<std::uint32_t>(below(rng, n));
    const auto v = static_cast<std::uint32_t>(below(rng, n));
    if (u != v) g.edges.push_back({u, v});
  }
  return g;
}

EdgeListGraph power_law(Rng& rng, std::uint32_t n, double exponent, double mean_degree) {
  EdgeListGraph g{n, {}};
  if (n < 2) return g;
  std::vector<double> cumulative(n);
  double total = 0.0;
  for (std::uint32_t r = 0; r < n; ++r) {
    // Rank r weighs (r+1)^(-1/(exponent-1)); exponent 2 gives 1/(r+1), so node 0 is the heaviest.
    total += std::pow(static_cast<double>(r) + 1.0, -1.0 / (exponent - 1.0));
    cumulative[r] = total;
  }
  auto draw = [&] {
    // upper_bound picks the first rank whose running total exceeds a uniform point in [0, total),
    // which picks each rank in proportion to its weight; the min keeps r below n if rounding lands
    // the point at the end.
    const auto r = std::upper_bound(cumulative.begin(), cumulative.end(), unit(rng) * total) - cumulative.begin();
    return static_cast<std::uint32_t>(std::min<std::ptrdiff_t>(r, n - 1));
  };
  const auto m = static_cast<std::uint64_t>(std::llround(mean_degree * n / 2.0));
  for (std::uint64_t i = 0; i < m; ++i) {
    const std::uint32_t u = draw(), v = draw();
    if (u != v) g.edges.push_back({u, v});
  }
  return g;
}

EdgeListGraph star_with_leaf_edges(Rng& rng, std::uint32_t leaves, std::uint32_t extra) {
  EdgeListGraph g = star(leaves);
  // Fewer than two leaves leave no pair of distinct leaves, so no draws are made.
  for (std::uint32_t i = 0; leaves >= 2 && i < extra; ++i) {
    const auto u = static_cast<std::uint32_t>(between(rng, 1, leaves));
    const auto v = static_cast<std::uint32_t>(between(rng, 1, leaves));
    if (u != v) g.edges.push_back({u, v});
  }
  return g;
}

EdgeListGraph hubs_with_cliques(Rng& rng, std::uint32_t hubs, std::uint32_t cliques, std::uint32_t max_clique) {
  EdgeListGraph g{hubs, {}};
  for (std::uint32_t c = 0; c < cliques; ++c) {
    const auto size = static_cast<std::uint32_t>(between(rng, 2, std::max<std::uint32_t>(2, max_clique)));
    const std::uint32_t first = g.node_count;
    g.node_count += size;
    for (std::uint32_t u = first; u < g.node_count; ++u)
      for (std::uint32_t v = u + 1; v < g.node_count; ++v) g.edges.push_back({u, v});
    // A clique joins hubs 0 to joined - 1, so hub 0 gets every clique when hubs > 0. With hubs =
    // 0, the h < hubs test leaves the clique unattached.
    const auto joined = static_cast<std::uint32_t>(between(rng, 1, std::max<std::uint32_t>(1, hubs)));
    for (std::uint32_t h = 0; h < joined && h < hubs; ++h)
      for (std::uint32_t u = first; u < g.node_count; ++u) g.edges.push_back({h, u});
  }
  return g;
}

EdgeListGraph disjoint_union(const std::vector<EdgeListGraph>& parts) {
  EdgeListGraph g{0, {}};
  for (const EdgeListGraph& part : parts) {
    // Each part is shifted by the nodes placed before it, so parts occupy contiguous id blocks in
    // the order given.
    for (const auto& e : part.edges) g.edges.push_back({e.first + g.node_count, e.second + g.node_count});
    g.node_count += part.node_count;
  }
  return g;
}

EdgeListGraph shuffled_ids(Rng& rng, const EdgeListGraph& graph) {
  std::vector<std::uint32_t> order(graph.node_count);
  for (std::uint32_t v = 0; v < graph.node_count; ++v) order[v] = v;
  // order[v] becomes the new id of old node v. Edge order and orientation are kept.
  for (std::uint32_t i = graph.node_count; i > 1; --i)
    std::swap(order[i - 1], order[below(rng, i)]);  // Fisher-Yates
  EdgeListGraph g{graph.node_count, {}};
  for (const auto& e : graph.edges) g.edges.push_back({order[e.first], order[e.second]});
  return g;
}

EdgeListGraph with_isolated_nodes(Rng& rng, const EdgeListGraph& graph, std::uint32_t count) {
  // The added ids carry no edges; the shuffle then spreads them among the others.
  EdgeListGraph g{graph.node_count + count, graph.edges};
  return shuffled_ids(rng, g);
}

EdgeListGraph with_copied_neighbours(Rng& rng, const EdgeListGraph& graph, std::uint32_t count) {
  EdgeListGraph g = graph;
  if (g.node_count == 0) return g;
  std::vector<std::vector<std::uint32_t>> lists = to_adjacency(graph);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t copy = g.node_count++;
    // Draws from the growing list set, so a copy may copy an earlier copy. Copying an isolated
    // node adds another isolated node.
    std::vector<std::uint32_t> copied = lists[below(rng, lists.size())];
    lists.push_back(std::move(copied));
    for (const std::uint32_t u : lists.back()) g.edges.push_back({copy, u});
  }
  return g;
}

EdgeListGraph with_messy_edges(Rng& rng, const EdgeListGraph& graph, std::uint32_t count) {
  EdgeListGraph g = graph;
  if (g.node_count == 0) return g;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Repeats come from the input's edges only, about 70% of additions; the rest, and all
    // additions on an edgeless graph, are self pairs.
    if (!graph.edges.empty() && chance(rng, 0.7)) {
      const auto& e = graph.edges[below(rng, graph.edges.size())];
      g.edges.push_back(chance(rng, 0.5) ? e : std::make_pair(e.second, e.first));
    } else {
      const auto v = static_cast<std::uint32_t>(below(rng, g.node_count));
      g.edges.push_back({v, v});
    }
  }
  return g;
}

EdgeListGraph from_edge_mask(std::uint32_t n, std::uint64_t mask) {
  EdgeListGraph g{n, {}};
  unsigned bit = 0;
  // Bit k stands for the k-th pair in lexicographic order; for n = 3, bit 0 is (0,1), bit 1 is
  // (0,2) and bit 2 is (1,2).
  for (std::uint32_t u = 0; u < n; ++u)
    for (std::uint32_t v = u + 1; v < n; ++v, ++bit)
      if ((mask >> bit) & 1u) g.edges.push_back({u, v});
  return g;
}

std::vector<std::vector<std::uint32_t>> to_adjacency(const EdgeListGraph& graph) {
  std::vector<std::vector<std::uint32_t>> adjacency(graph.node_count);
  for (const auto& e : graph.edges) {
    // Self pairs are dropped and each edge is stored both ways; the sort and unique below then
    // fold repeats and reversed repeats into one entry.
    if (e.first == e.second) continue;
    adjacency[e.first].push_back(e.second);
    adjacency[e.second].push_back(e.first);
  }
  for (auto& list : adjacency) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return adjacency;
}

}  // namespace random_graphs
