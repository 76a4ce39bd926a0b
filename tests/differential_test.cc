// The optimised engine against the literal model: same communities (labels,
// members, member order) and same iteration count on seeded random graphs of
// many shapes and a spread of thresholds, with one and with two threads. The
// worked examples pin the model itself down first (model_examples_test.cc).
#include <omp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "graph_unweighted.h"
#include "literal_model.h"
#include "random_graphs.h"
#include "vanso_unweighted.h"

namespace {

using namespace random_graphs;
using literal_model::Communities;

// ---------------------------------------------------------------------------
// Engine against model.

ModelResult run_engine(const EdgeListGraph& g, double p, int threads, const Tuning& tuning) {
  omp_set_num_threads(threads);
  std::vector<std::pair<NodeId, NodeId>> edges(g.edges.begin(), g.edges.end());
  Graph graph = graph_from_edges(g.node_count, edges);
  Algorithm alg(&graph);
  alg.report = nullptr;
  alg.setp(p);
  alg.tuning = tuning;
  alg.execute_vanso();
  return ModelResult{alg.coms.as_map(), alg.iteration_count};
}

std::string members_text(const std::vector<std::uint32_t>& members) {
  std::ostringstream out;
  out << "[";
  for (std::size_t i = 0; i < members.size(); ++i) out << (i ? " " : "") << members[i];
  out << "]";
  return out.str();
}

// Empty when equal; otherwise the iteration counts and the first label at
// which the community maps part.
std::string difference(const ModelResult& model, const ModelResult& engine) {
  std::ostringstream out;
  if (model.iterations != engine.iterations)
    out << "  iterations: model " << model.iterations << ", engine " << engine.iterations << "\n";
  if (model.coms != engine.coms) {
    out << "  communities: model " << model.coms.size() << ", engine " << engine.coms.size()
        << "; first difference:\n";
    auto m = model.coms.begin();
    auto e = engine.coms.begin();
    while (m != model.coms.end() && e != engine.coms.end() && *m == *e) ++m, ++e;
    if (m != model.coms.end()) out << "    model  " << m->first << ": " << members_text(m->second) << "\n";
    if (e != engine.coms.end()) out << "    engine " << e->first << ": " << members_text(e->second) << "\n";
  }
  return out.str();
}

// Empty when the engine agrees with the model in every run: one with a
// single thread, then `two_thread_runs` with two (repeats give races more
// chances to show) and the large-input paths.
// One thread with every speed-up off, as it comes, and on wherever it can be
// taken (the paths the engine otherwise keeps for large inputs); two threads
// with every speed-up on.
std::string mismatch(const EdgeListGraph& g, double p, int two_thread_runs) {
  const ModelResult model = run_literal_model(to_adjacency(g), p);
  const std::pair<const char*, Tuning> one_thread[] = {
      {"1 thread, default:\n", Tuning{}}, {"1 thread, plain:\n", Tuning::plain()},
      {"1 thread, forced:\n", Tuning::forced()}};
  for (const auto& [name, tuning] : one_thread) {
    const std::string diff = difference(model, run_engine(g, p, 1, tuning));
    if (!diff.empty()) return name + diff;
  }
  for (int run = 0; run < two_thread_runs; ++run) {
    const std::string diff = difference(model, run_engine(g, p, 2, Tuning::forced()));
    if (!diff.empty()) return "2 threads, forced:\n" + diff;
  }
  return "";
}

// Removes ever smaller chunks of edges while the disagreement persists, then
// tries dropping nodes left without edges, so that a failure is reported on
// a graph small enough to follow by hand. Bounded in trials and time, as
// each trial runs the slow model.
EdgeListGraph shrink(EdgeListGraph g, double p, int two_thread_runs) {
  int budget = 400;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto still_fails = [&](const EdgeListGraph& candidate) {
    budget = std::chrono::steady_clock::now() < deadline ? budget - 1 : 0;
    return !mismatch(candidate, p, two_thread_runs).empty();
  };
  for (std::size_t chunk = std::max<std::size_t>(1, g.edges.size() / 2); budget > 0; chunk /= 2) {
    bool progress = false;
    for (std::size_t start = 0; start < g.edges.size() && budget > 0;) {
      EdgeListGraph smaller = g;
      const std::size_t stop = std::min(start + chunk, smaller.edges.size());
      smaller.edges.erase(smaller.edges.begin() + static_cast<std::ptrdiff_t>(start),
                          smaller.edges.begin() + static_cast<std::ptrdiff_t>(stop));
      if (still_fails(smaller)) {
        g = std::move(smaller);
        progress = true;
      } else {
        start += chunk;
      }
    }
    if (chunk == 1 && !progress) break;
    if (chunk == 1) chunk = 2;  // another pass at single edges
  }
  std::vector<std::uint32_t> new_id(g.node_count, 0);
  EdgeListGraph compact{0, {}};
  std::vector<bool> touched(g.node_count, false);
  for (const auto& e : g.edges) touched[e.first] = touched[e.second] = true;
  for (std::uint32_t v = 0; v < g.node_count; ++v)
    if (touched[v]) new_id[v] = compact.node_count++;
  for (const auto& e : g.edges) compact.edges.push_back({new_id[e.first], new_id[e.second]});
  if (compact.node_count < g.node_count && budget > 0 && still_fails(compact)) return compact;
  return g;
}

// The switches whose removal from forced() makes the engine agree with the
// model again on `g`: where the fault most likely lies.
std::string curing_switches(const EdgeListGraph& g, double p) {
  const ModelResult model = run_literal_model(to_adjacency(g), p);
  std::string cures;
  for (const TuningSwitch& s : kTuningSwitches) {
    Tuning t = Tuning::forced();
    t.*s.member = !(t.*s.member);
    if (difference(model, run_engine(g, p, 1, t)).empty() && difference(model, run_engine(g, p, 2, t)).empty()) {
      cures += std::string(cures.empty() ? "" : ", ") + s.name;
    }
  }
  return "forced() agrees with the model once it is less: " + (cures.empty() ? std::string("none") : cures) + "\n";
}

std::string edges_text(const EdgeListGraph& g) {
  std::ostringstream out;
  out << "node_count " << g.node_count << ", " << g.edges.size() << " edges";
  if (g.edges.size() > 300) return out.str() + " (too many to list; regenerate from the seed)";
  out << ":";
  for (const auto& e : g.edges) out << " " << e.first << "-" << e.second;
  return out.str();
}

struct Family {
  const char* name;
  std::uint64_t first_seed;
  int graphs;
  std::function<EdgeListGraph(Rng&, int)> make;  // (generator, index within the family)
  bool every_threshold = true;  // false: a cheaper selection, for graphs the model is slow on
  // Which cases also run the engine with two threads: every n-th graph, on
  // all its thresholds or on one (rotating through them from graph to
  // graph), `two_thread_runs` times each. On a busy machine each OpenMP
  // hand-off can wait for a whole time slice, so small graphs, where the
  // second thread has little to do, get a sample only.
  int two_thread_graph_stride = 4;
  bool two_thread_every_threshold = false;
  int two_thread_runs = 1;
};

void PrintTo(const Family& family, std::ostream* os) { *os << family.name; }

// Every labelled graph on up to four nodes, one per index: 1 + 1 + 2 + 8 + 64.
EdgeListGraph tiny(Rng&, int index) {
  std::uint32_t n = 0;
  std::uint64_t count = 1;  // graphs on n nodes: 2^(n(n-1)/2)
  auto rest = static_cast<std::uint64_t>(index);
  while (rest >= count) {
    rest -= count;
    ++n;
    count = std::uint64_t{1} << (n * (n - 1) / 2);
  }
  return from_edge_mask(n, rest);
}

EdgeListGraph small_shape(Rng& rng) {
  switch (below(rng, 7)) {
    case 0: return path(static_cast<std::uint32_t>(between(rng, 1, 12)));
    case 1: return cycle(static_cast<std::uint32_t>(between(rng, 3, 12)));
    case 2: return star(static_cast<std::uint32_t>(between(rng, 1, 9)));
    case 3: return complete(static_cast<std::uint32_t>(between(rng, 1, 8)));
    case 4:
      return complete_bipartite(static_cast<std::uint32_t>(between(rng, 1, 4)),
                                static_cast<std::uint32_t>(between(rng, 1, 5)));
    case 5: return erdos_renyi(rng, static_cast<std::uint32_t>(between(rng, 2, 25)), 1.0 + 4.0 * unit(rng));
    default:
      return planted_communities(rng, static_cast<std::uint32_t>(between(rng, 8, 40)), 3, 6, 0.9, 3);
  }
}

EdgeListGraph maybe_shuffled(Rng& rng, EdgeListGraph g) {
  return chance(rng, 0.5) ? shuffled_ids(rng, g) : g;
}

std::uint32_t size_between(Rng& rng, std::uint32_t low, std::uint32_t high) {
  return static_cast<std::uint32_t>(between(rng, low, high));
}

const Family kFamilies[] = {
    {"tiny", 0, 76, tiny},
    {"erdos_renyi", 2000, 70,
     [](Rng& rng, int) { return erdos_renyi(rng, size_between(rng, 2, 150), 1.0 + 7.0 * unit(rng)); }},
    {"planted_communities", 3000, 70,
     [](Rng& rng, int) {
       const std::uint32_t n = size_between(rng, 15, 250);
       const std::uint32_t size = size_between(rng, 4, 14);
       const std::uint32_t groups = size_between(rng, 2, 2 * n / size + 2);
       return maybe_shuffled(rng, planted_communities(rng, n, groups, size, 0.7 + 0.3 * unit(rng),
                                                      size_between(rng, 0, n / 4)));
     }},
    {"stars", 4000, 15, [](Rng& rng, int) { return maybe_shuffled(rng, star(size_between(rng, 0, 40))); }},
    {"paths", 5000, 12, [](Rng& rng, int) { return maybe_shuffled(rng, path(size_between(rng, 0, 60))); }},
    {"cycles", 6000, 12, [](Rng& rng, int) { return maybe_shuffled(rng, cycle(size_between(rng, 3, 60))); }},
    {"complete", 7000, 15, [](Rng& rng, int) { return maybe_shuffled(rng, complete(size_between(rng, 0, 25))); }},
    {"complete_bipartite", 8000, 15,
     [](Rng& rng, int) {
       return maybe_shuffled(rng, complete_bipartite(size_between(rng, 1, 9), size_between(rng, 1, 9)));
     }},
    {"disjoint_unions", 9000, 40,
     [](Rng& rng, int) {
       std::vector<EdgeListGraph> parts;
       const auto count = between(rng, 2, 6);
       for (std::uint64_t i = 0; i < count; ++i) parts.push_back(small_shape(rng));
       EdgeListGraph g = disjoint_union(parts);
       if (chance(rng, 0.5)) g = with_isolated_nodes(rng, g, size_between(rng, 1, 3));
       if (chance(rng, 0.3)) g = with_messy_edges(rng, g, size_between(rng, 1, 5));
       return maybe_shuffled(rng, g);
     }},
    // Hubs: a few nodes carry many labels, and many communities have the
    // same members (the centre alone, a hub with each of its cliques).
    {"heavy_tailed", 11000, 40,
     [](Rng& rng, int index) {
       switch (index % 4) {
         case 0: return maybe_shuffled(rng, power_law(rng, size_between(rng, 20, 300), 2.1 + 0.6 * unit(rng),
                                                      2.0 + 4.0 * unit(rng)));
         case 1: return maybe_shuffled(rng, star_with_leaf_edges(rng, size_between(rng, 2, 120),
                                                                 size_between(rng, 0, 40)));
         case 2: return maybe_shuffled(rng, hubs_with_cliques(rng, size_between(rng, 1, 4), size_between(rng, 1, 30),
                                                              size_between(rng, 2, 6)));
         default: return maybe_shuffled(rng, complete_bipartite(2, size_between(rng, 1, 80)));
       }
     }},
    // Nodes of equal neighbour lists: copies of lists, and leaves of hubs.
    {"copied_neighbours", 12000, 40,
     [](Rng& rng, int index) {
       const EdgeListGraph g = index % 2 == 0 ? small_shape(rng)
                                              : power_law(rng, size_between(rng, 10, 150), 2.1, 3.0);
       return maybe_shuffled(rng, with_copied_neighbours(rng, g, size_between(rng, 1, 60)));
     }},
    // Several thousand nodes, so that the engine has work to share between
    // threads; both threads' shares must join up exactly as one thread's would.
    {"large", 10000, 2,
     [](Rng& rng, int index) {
       const std::uint32_t n = size_between(rng, 4200, 5000);
       if (index == 1) return erdos_renyi(rng, n, 3.0 + 3.0 * unit(rng));
       return shuffled_ids(rng, planted_communities(rng, n, n / 8, 10, 0.85, n / 10));
     },
     false, 1, true, 2},
};

// Every graph gets the usual threshold, the edges of the range, values
// beyond it on both sides, and a few drawn from its seed (one a small
// fraction, so that quotients can land exactly on p). Graphs on which the
// model is slow get three values from [0.5, 1) only: there, low thresholds
// take hundreds of iterations and p <= 0 makes huge label maps.
std::vector<double> thresholds(Rng& rng, bool every_threshold) {
  const double drawn = unit(rng);
  if (!every_threshold) return {0.5, 0.7, 0.5 + 0.5 * drawn};
  const auto denominator = between(rng, 2, 6);
  const double fraction =
      static_cast<double>(between(rng, 1, denominator - 1)) / static_cast<double>(denominator);
  return {0.0, 0.5, 0.7, 1.0, 1.5, -0.25, drawn, unit(rng), fraction};
}

class EngineMatchesModel : public ::testing::TestWithParam<Family> {
 protected:
  void SetUp() override { saved_threads_ = omp_get_max_threads(); }
  void TearDown() override { omp_set_num_threads(saved_threads_); }

 private:
  int saved_threads_ = 1;
};

TEST_P(EngineMatchesModel, SameCommunitiesAndIterations) {
  const Family& family = GetParam();
  int failures = 0;
  for (int i = 0; i < family.graphs && failures < 3; ++i) {
    const std::uint64_t seed = family.first_seed + static_cast<std::uint64_t>(i);
    Rng rng(seed);
    const EdgeListGraph g = family.make(rng, i);
    const std::vector<double> ps = thresholds(rng, family.every_threshold);
    for (std::size_t j = 0; j < ps.size(); ++j) {
      const double p = ps[j];
      const bool sampled_graph = i % family.two_thread_graph_stride == 0;
      const bool sampled_threshold =
          family.two_thread_every_threshold ||
          j == static_cast<std::size_t>(i / family.two_thread_graph_stride) % ps.size();
      const int two_thread_runs = sampled_graph && sampled_threshold ? family.two_thread_runs : 0;
      const std::string diff = mismatch(g, p, two_thread_runs);
      if (diff.empty()) continue;
      char p_text[32];
      std::snprintf(p_text, sizeof p_text, "%.17g", p);
      const EdgeListGraph small = shrink(g, p, two_thread_runs);
      ADD_FAILURE() << "family " << family.name << ", seed " << seed << ", index " << i << ", p "
                    << p_text << "\n"
                    << diff << "graph: " << edges_text(g) << "\n"
                    << "shrunk: " << edges_text(small) << "\n"
                    << mismatch(small, p, two_thread_runs) << curing_switches(small, p);
      if (++failures >= 3) break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, EngineMatchesModel, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) {
                           return std::string(info.param.name);
                         });

// Splitting shares communities among threads only on large maps, which the
// whole runs above never reach; here the threads split thousands of random,
// mostly disconnected communities, each in its own marks, and the pieces must
// come out as the model's, under the same new labels.
TEST(EngineSplitting, ThreadedMatchesModel) {
  for (std::uint64_t seed = 0; seed < 6; ++seed) {
    SCOPED_TRACE(seed);
    Rng rng(seed);
    const std::uint32_t n = 3000;
    const EdgeListGraph g = erdos_renyi(rng, n, seed < 3 ? 1.5 : 4.0);
    Communities coms;
    for (int c = 0; c < 1500; ++c) {
      const auto label = static_cast<std::uint32_t>(below(rng, n));
      std::vector<std::uint32_t> members;
      for (std::uint64_t i = between(rng, 1, 60); i > 0; --i) members.push_back(static_cast<std::uint32_t>(below(rng, n)));
      std::sort(members.begin(), members.end());
      members.erase(std::unique(members.begin(), members.end()), members.end());
      coms[label] = members;
    }
    std::vector<std::pair<NodeId, NodeId>> edges(g.edges.begin(), g.edges.end());
    Graph graph = graph_from_edges(g.node_count, edges);
    const Communities expected = literal_model::split_disconnected(to_adjacency(g), coms);
    const int saved_threads = omp_get_max_threads();
    for (int threads = 1; threads <= 2; ++threads) {
      omp_set_num_threads(threads);
      Algorithm alg(&graph);
      alg.tuning.split_min_members_for_threads = 0;
      for (const auto& [label, members] : coms) alg.coms.add(label, members.begin(), members.end());
      alg.splitDisconnectComs();
      EXPECT_EQ(alg.coms.as_map(), expected) << threads << " threads";
    }
    omp_set_num_threads(saved_threads);
  }
}

// The builder the engine runs on must see the same graph as the model, or
// every comparison above would be between different graphs.
TEST(EngineGraphBuilder, AgreesWithAdjacencyHelper) {
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    Rng rng(seed);
    const EdgeListGraph g =
        with_messy_edges(rng, with_isolated_nodes(rng, small_shape(rng), 2), 4);
    SCOPED_TRACE(edges_text(g));
    std::vector<std::pair<NodeId, NodeId>> edges(g.edges.begin(), g.edges.end());
    const Graph graph = graph_from_edges(g.node_count, edges);
    const auto expected = to_adjacency(g);
    ASSERT_EQ(graph.node_count, expected.size());
    for (std::uint32_t v = 0; v < graph.node_count; ++v) {
      const auto range = graph.adjacency[v];
      EXPECT_EQ(std::vector<std::uint32_t>(range.begin(), range.end()), expected[v]) << "node " << v;
    }
  }
}

}  // namespace
