// The worked examples of each detection step (worked_examples.h), run
// through the engine's methods, and the engine's own helpers.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "bit_cast.h"
#include "graph_unweighted.h"
#include "random_graphs.h"
#include "run_arena.h"
#include "single_label_bound.h"
#include "smallest_kept_sum.h"
#include "vanso_unweighted.h"
#include "worked_examples.h"

using random_graphs::below;
using random_graphs::unit;

namespace {

using Edges = std::vector<std::pair<NodeId, NodeId>>;
using CoreMap = std::map<Label, std::vector<NodeId>>;
using LabelMap = std::map<Label, double>;
using Coms = std::map<Label, std::vector<NodeId>>;

Edges clique(std::vector<NodeId> nodes) {
  Edges out;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    for (std::size_t j = i + 1; j < nodes.size(); ++j) out.push_back({nodes[i], nodes[j]});
  return out;
}

Edges join(std::initializer_list<Edges> parts) {
  Edges out;
  for (const Edges& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

CoreMap cores_of(const RoughCores& cores) {
  CoreMap out;
  for (std::size_t i = 0; i < cores.size(); ++i) {
    out[cores.keys[i]].assign(cores.members_of(i).begin(), cores.members_of(i).end());
  }
  return out;
}

std::vector<LabelMap> table_of(const LabelTable& t) {
  std::vector<LabelMap> out(t.node_count());
  for (NodeId v = 0; v < t.node_count(); ++v)
    for (std::uint64_t e = t.begin(v); e < t.end(v); ++e) out[v][t.entries[e].label] = t.entries[e].coefficient;
  return out;
}

LabelTable table_from(const std::vector<LabelMap>& maps) {
  LabelTable t;
  t.reset(maps.size());
  for (std::size_t v = 0; v < maps.size(); ++v) {
    for (const auto& [l, c] : maps[v]) {
      t.entries.push_back({l, c});
    }
    t.end_run(static_cast<NodeId>(v));
  }
  return t;
}

CommunityMap coms_from(const Coms& coms) {
  CommunityMap out;
  for (const auto& [l, m] : coms) out.add(l, m.begin(), m.end());
  return out;
}

Graph graph_of(const EdgeListGraph& g) {
  return graph_from_edges(g.node_count, Edges(g.edges.begin(), g.edges.end()));
}

// The engine indexes by label, so a graph holds at least as many nodes as
// the labels it is given.
std::uint32_t nodes_for(std::uint32_t nodes, const std::vector<LabelMap>& maps) {
  for (const LabelMap& map : maps)
    if (!map.empty()) nodes = std::max(nodes, map.rbegin()->first + 1);
  return nodes;
}

TEST(RoughCores, WorkedExamples) {
  for (const auto& c : worked_examples::rough_core_examples()) {
    SCOPED_TRACE(c.name);
    Graph g = graph_of(c.graph);
    Algorithm alg(&g);
    RoughCores cores;
    alg.roughcores(cores);
    EXPECT_EQ(cores_of(cores), c.cores);
  }
}

TEST(Initialisation, CoreLabelsThenSmallestFreeLabels) {
  for (const auto& c : worked_examples::initialisation_examples()) {
    SCOPED_TRACE(c.name);
    Graph g = graph_of(c.graph);
    Algorithm alg(&g);
    alg.initvanso();
    EXPECT_EQ(table_of(alg.labels), c.labels);
    EXPECT_EQ(alg.new_labels.node_count(), c.graph.node_count);
    EXPECT_EQ(alg.new_labels.entry_count(), 0u);
  }
}

TEST(Algorithm, FreshStateAndSetp) {
  Graph g = graph_from_edges(3, clique({0, 1, 2}));
  Algorithm alg(&g);
  EXPECT_EQ(alg.p, 0.75);
  EXPECT_EQ(alg.min_core_degree, 3u);
  EXPECT_TRUE(alg.coms.empty());
  for (double value : {1.5, 0.0, -2.0}) {
    alg.setp(value);
    EXPECT_EQ(alg.p, value);
  }
}

TEST(PropagationStep, SumsDropsAndRescales) {
  for (const auto& c : worked_examples::step_examples()) {
    SCOPED_TRACE(c.name);
    const std::uint32_t n = static_cast<std::uint32_t>(c.neighbours.size()) + 1;
    std::vector<LabelMap> start(n);
    start[0] = {{99, 1.0}};  // a node's own map takes no part
    for (NodeId u = 1; u < n; ++u) start[u] = c.neighbours[u - 1];
    Edges star;
    for (NodeId u = 1; u < n; ++u) star.push_back({0, u});
    Graph g = graph_from_edges(nodes_for(n, start), star);
    start.resize(g.node_count);
    Algorithm alg(&g);
    alg.setp(c.p);
    alg.labels = table_from(start);
    alg.new_labels.reset(g.node_count);
    alg.propagate_vanso(0);
    EXPECT_EQ(table_of(alg.new_labels)[0], c.expected);
  }
}

// A node's sums in a table of its own give the dense array's bits: labels
// that share a slot or wrap around the table's end, labels met many times,
// the largest label numbers, and one scratch reused from node to node, so a
// slot left dirty would show in the next. A third scratch sums locally up to
// 100 entries and makes its dense array only for the first larger node.
TEST(PropagationStep, LocalSumsMatchDenseSums) {
  random_graphs::Rng rng(11);
  StepScratch dense, local, mixed;
  local.local_sums = true;
  local.local_max_entries = SIZE_MAX;
  mixed.local_sums = true;
  mixed.local_max_entries = 100;
  const Label kLabels = 1u << 20;
  dense.ensure(kLabels);
  mixed.ensure(kLabels);
  EXPECT_TRUE(mixed.sums.empty());
  for (int node = 0; node < 400; ++node) {
    const std::size_t count = static_cast<std::size_t>(below(rng, node % 50 == 0 ? 5000 : 60));
    const Label spread = static_cast<Label>(1 + below(rng, node % 3 == 0 ? 8 : kLabels));
    std::vector<LabelEntry> entries(count);
    for (LabelEntry& e : entries) {
      // Multiples of a power of two fall on few slots of a small table.
      const Label l = static_cast<Label>(below(rng, spread) << (node % 4 == 1 ? 12 : 0)) % kLabels;
      e = {node % 7 == 0 ? kLabels - 1 - l : l, static_cast<double>(1 + below(rng, 9)) / 7.0};
    }
    std::vector<LabelEntry> want, got;
    const double p = node % 5 == 0 ? 0.0 : 0.75;
    const StepResult a = step_on_gathered(entries.data(), count, p, dense, want);
    const StepResult b = step_on_gathered(entries.data(), count, p, local, got);
    std::vector<LabelEntry> got_mixed;
    const StepResult c = step_on_gathered(entries.data(), count, p, mixed, got_mixed);
    ASSERT_EQ(a.count, c.count) << "node " << node;
    ASSERT_EQ(bit_cast<std::uint64_t>(a.maximum), bit_cast<std::uint64_t>(c.maximum)) << "node " << node;
    ASSERT_EQ(want.size(), got_mixed.size()) << "node " << node;
    if (!want.empty())
      ASSERT_EQ(0, std::memcmp(want.data(), got_mixed.data(), want.size() * sizeof(LabelEntry))) << "node " << node;
    ASSERT_EQ(a.count, b.count) << "node " << node;
    ASSERT_EQ(bit_cast<std::uint64_t>(a.maximum), bit_cast<std::uint64_t>(b.maximum)) << "node " << node;
    ASSERT_EQ(bit_cast<std::uint64_t>(a.second), bit_cast<std::uint64_t>(b.second)) << "node " << node;
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(want[i].label, got[i].label) << "node " << node << " entry " << i;
      ASSERT_EQ(bit_cast<std::uint64_t>(want[i].coefficient), bit_cast<std::uint64_t>(got[i].coefficient))
          << "node " << node << " entry " << i;
    }
  }
}

// The one-comparison drop test must agree with the division for every sum,
// above all next to the bound, where rounding decides.
TEST(PropagationStep, DropBoundAgreesWithDivision) {
  random_graphs::Rng rng(7);
  const double fixed_p[] = {0.7, 0.5, 1.0, 1.5, 1e-300, 5e-324, 0.1, 1.0 / 3.0, std::nextafter(1.0, 0.0)};
  const double fixed_max[] = {1.0, 3.0, 0.1, 1e-310, 5e-324, 7.000000000000001, 1e300, 2.0 / 3.0};
  int found = 0, tried = 0;
  for (int round = 0; round < 20000; ++round) {
    const double p = round < 72 ? fixed_p[round % 9] : std::ldexp(unit(rng), -static_cast<int>(below(rng, 4)));
    const double maximum = round < 72 ? fixed_max[round / 9] : unit(rng) * static_cast<double>(1 + below(rng, 40));
    double bound;
    ++tried;
    if (!smallest_kept_sum(p, maximum, bound)) continue;
    ++found;
    std::vector<double> sums = {0.0, maximum, std::nan(""), unit(rng) * maximum};
    if (std::isfinite(bound)) {
      double s = bound;
      for (int i = 0; i < 3; ++i) s = std::nextafter(s, -HUGE_VAL);
      for (int i = 0; i < 6; ++i, s = std::nextafter(s, HUGE_VAL)) {
        if (s >= 0.0) sums.push_back(s);
      }
    }
    for (double sum : sums) {
      ASSERT_EQ(!(sum < bound), !(p > sum / maximum))
          << "p " << p << " maximum " << maximum << " sum " << sum << " bound " << bound;
    }
  }
  EXPECT_GT(found, tried * 9 / 10);  // the division stays the exception

  double bound = 0.0;
  for (double p : {0.0, -0.25, -0.0}) {
    ASSERT_TRUE(smallest_kept_sum(p, 2.0, bound));
    EXPECT_FALSE(0.0 < bound) << "p <= 0 keeps every sum";
  }
  ASSERT_TRUE(smallest_kept_sum(0.7, 0.0, bound));
  EXPECT_FALSE(0.0 < bound) << "all sums zero: every quotient is NaN, so all are kept";
}

// The drop test steps between neighbouring doubles with bit arithmetic.
TEST(PropagationStep, NextDoublesMatchNextafter) {
  auto bits_of = [](double x) { return bit_cast<std::uint64_t>(x); };
  random_graphs::Rng rng(11);
  std::vector<double> values = {0.0, 5e-324, 1e-310, 2.2250738585072014e-308, 0.7, 1.0, 3.5, 1e300,
                                std::numeric_limits<double>::max()};
  for (int i = 0; i < 1000; ++i) values.push_back(std::ldexp(unit(rng), static_cast<int>(below(rng, 2098)) - 1075));  // finite
  for (double x : values) {
    EXPECT_EQ(bits_of(next_double_up(x)), bits_of(std::nextafter(x, HUGE_VAL))) << x;
    EXPECT_EQ(bits_of(next_double_down(x)), bits_of(std::nextafter(x, -HUGE_VAL))) << x;
  }
}

TEST(SettledLabel, CoefficientMove) {
  const std::vector<LabelEntry> a = {{1, 0.5}, {4, 0.5}};
  const std::vector<LabelEntry> b = {{1, 0.25}, {7, 0.75}};
  EXPECT_EQ(coefficient_move(a.data(), 2, a.data(), 2), 1e-300) << "no move is still marked as a change";
  EXPECT_NEAR(coefficient_move(a.data(), 2, b.data(), 2), 0.75, 1e-8) << "rises 0.75, falls 0.25 + 0.5";
  EXPECT_NEAR(coefficient_move(a.data(), 2, b.data(), 0), 1.0, 1e-8) << "labels dropped";
  EXPECT_NEAR(coefficient_move(b.data(), 0, a.data(), 2), 1.0, 1e-8) << "labels gained";
  const std::vector<LabelEntry> up = {{1, 0.75}, {4, 0.75}};
  EXPECT_NEAR(coefficient_move(a.data(), 2, up.data(), 2), 0.5, 1e-8) << "rises only";
  const std::vector<LabelEntry> bad = {{1, std::nan("")}};
  EXPECT_EQ(coefficient_move(a.data(), 1, bad.data(), 1), HUGE_VAL);

  // Stored in single precision, an upper bound must never shrink or vanish,
  // a lower one never grow.
  EXPECT_GT(float_at_least(1e-300), 0.0f);
  EXPECT_EQ(float_at_least(HUGE_VAL), HUGE_VALF);
  EXPECT_EQ(float_at_least(0.5), 0.5f);
  EXPECT_EQ(float_at_most(0.5), 0.5f);
  EXPECT_EQ(float_at_most(1e-300), 0.0f);
  EXPECT_LE(static_cast<double>(float_at_most(1e300)), 1e300);
  EXPECT_EQ(float_at_least(1.5 * FLT_MAX), HUGE_VALF);
  EXPECT_EQ(float_at_least(FLT_MAX), FLT_MAX);
  random_graphs::Rng rng(5);
  for (int i = 0; i < 2000; ++i) {
    const double sign = below(rng, 4) == 0 ? -1.0 : 1.0;
    const double x = sign * unit(rng) * std::pow(10.0, 10.0 - 60.0 * unit(rng));
    EXPECT_GE(static_cast<double>(float_at_least(x)), x);
    EXPECT_LE(static_cast<double>(float_at_most(x)), x);
  }
}

// Whenever the bound says a node keeps its single label, the step itself,
// with sums in neighbour order and the division, must keep exactly that
// label: checked on random neighbourhoods whose coefficients then move a
// little, with p set just above the quotient that decides.
TEST(SettledLabel, BoundNeverKeepsALabelTheStepWouldNot) {
  using Run = std::vector<LabelEntry>;
  random_graphs::Rng rng(11);
  auto random_run = [&]() {
    std::set<Label> labels;
    const int count = 1 + static_cast<int>(below(rng, 3));
    while (static_cast<int>(labels.size()) < count) labels.insert(static_cast<Label>(below(rng, 5)));
    Run run;
    double total = 0.0;
    for (Label l : labels) run.push_back({l, unit(rng) + 0.05}), total += run.back().coefficient;
    for (LabelEntry& e : run) e.coefficient /= total;
    if (below(rng, 3) == 0) run = {{run[0].label, 1.0}};
    return run;
  };
  // Sums in neighbour order; returns the kept labels and sets top and second.
  auto step = [](const std::vector<Run>& neighbours, double p, double& top, double& second) {
    std::map<Label, double> sums;
    for (const Run& run : neighbours) {
      for (const LabelEntry& e : run) sums[e.label] = e.coefficient + sums[e.label];
    }
    top = 0.0;
    for (const auto& [l, sum] : sums) top = std::max(top, sum);
    second = 0.0;
    std::vector<Label> kept;
    for (const auto& [l, sum] : sums) {
      if (sum < top) second = std::max(second, sum);
      if (!(p > sum / top)) kept.push_back(l);
    }
    return kept;
  };
  int settled = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    std::vector<Run> neighbours(1 + below(rng, 25));
    for (Run& run : neighbours) run = random_run();
    double top, second;
    step(neighbours, 1.0, top, second);
    if (second == 0.0) continue;
    // Just above the quotient of the second label, so only the top one is kept.
    const double p = std::min(1.0, second / top * (1.0 + std::pow(10.0, -2.0 - 10.0 * unit(rng))));
    const std::vector<Label> kept_before = step(neighbours, p, top, second);
    if (kept_before.size() != 1) continue;
    double drift = 0.0;
    std::vector<Run> moved = neighbours;
    for (Run& run : moved) {
      if (below(rng, 4) != 0) continue;
      const Run before = run;
      for (LabelEntry& e : run) e.coefficient *= 1.0 + (unit(rng) - 0.5) * std::pow(10.0, -3.0 - 10.0 * unit(rng));
      // Mostly normalised again, as the step leaves them: then a rise of one
      // coefficient is a fall of others, and the bound is at its tightest.
      if (below(rng, 4) != 0) {
        double total = 0.0;
        for (const LabelEntry& e : run) total = e.coefficient + total;
        for (LabelEntry& e : run) e.coefficient /= total;
      }
      drift += coefficient_move(before.data(), before.size(), run.data(), run.size());
    }
    if (!keeps_single_label(p, top, second, drift, neighbours.size())) continue;
    ++settled;
    double top_after, second_after;
    ASSERT_EQ(step(moved, p, top_after, second_after), kept_before) << "trial " << trial;
  }
  EXPECT_GT(settled, 1000);
}

// Under the defaults and with every speed-up off; the last table is compared
// as labels where the labels are not renumbered.
TEST(RunLoop, IterationCountsAndCommunities) {
  for (const auto& c : worked_examples::run_examples()) {
    SCOPED_TRACE(c.name);
    for (const Tuning& tuning : {Tuning{}, Tuning::plain()}) {
      Graph g = graph_of(c.graph);
      Algorithm alg(&g);
      std::ostringstream report;
      alg.report = &report;
      alg.tuning = tuning;
      alg.setp(c.p);
      alg.execute_vanso();
      EXPECT_EQ(report.str(), "number of iterations of label propagation: " + std::to_string(c.iterations) + "\n");
      EXPECT_EQ(alg.iteration_count, c.iterations);
      EXPECT_EQ(alg.coms.as_map(), c.coms);
      if (!tuning.renumber_labels) {
        EXPECT_EQ(table_of(alg.new_labels), c.final_labels);
      }
    }
  }
}

// The hook is asked after each iteration that leaves the run unfinished; a
// stop leaves no communities and no report, and the next run starts afresh.
TEST(RunLoop, ShouldStopEndsTheRunAfterAnIteration) {
  Graph g = graph_from_edges(5, join({clique({0, 1, 2, 3}), {{3, 4}}}));  // two iterations
  Algorithm alg(&g);
  std::ostringstream report;
  alg.report = &report;
  alg.setp(0.7);
  int asked = 0;
  alg.should_stop = [&asked] { return ++asked == 1; };
  alg.execute_vanso();
  EXPECT_TRUE(alg.interrupted);
  EXPECT_EQ(alg.iteration_count, 1);
  EXPECT_TRUE(alg.coms.empty());
  EXPECT_EQ(report.str(), "");
  alg.execute_vanso();
  EXPECT_FALSE(alg.interrupted);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(alg.coms.as_map(), (Coms{{0, {0, 1, 2, 3, 4}}}));
}

TEST(RemoveSubs, ContainedAndIdenticalCommunities) {
  for (const auto& c : worked_examples::removal_examples()) {
    SCOPED_TRACE(c.name);
    std::vector<LabelMap> table(c.labels_per_node.size());
    for (std::size_t v = 0; v < table.size(); ++v)
      for (Label l : c.labels_per_node[v]) table[v][l] = 1.0 / static_cast<double>(c.labels_per_node[v].size());
    Graph g = graph_from_edges(nodes_for(static_cast<std::uint32_t>(table.size()), table), {});
    table.resize(g.node_count);
    Algorithm alg(&g);
    alg.new_labels = table_from(table);
    alg.removeSubs();
    EXPECT_EQ(alg.coms.as_map(), c.coms);
  }
}

TEST(SplitDisconnectComs, PiecesInPreorderUnderNewLabels) {
  for (const auto& c : worked_examples::split_examples()) {
    SCOPED_TRACE(c.name);
    Graph g = graph_of(c.graph);
    Algorithm alg(&g);
    alg.coms = coms_from(c.before);
    alg.splitDisconnectComs();
    EXPECT_EQ(alg.coms.as_map(), c.after);
  }
}

// Fetching neighbours' labels ahead is only a hint to the memory system: the
// communities and the iteration count must not change with it.
TEST(RunLoop, PrefetchingChangesNothing) {
  random_graphs::Rng rng(7);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::uint32_t n = 6000;
    Edges edges;
    for (NodeId v = 0; v < n; ++v) {
      edges.push_back({v, static_cast<NodeId>((v / 10) * 10 + below(rng, 10))});
      edges.push_back({v, static_cast<NodeId>(below(rng, n))});
    }
    Graph g = graph_from_edges(n, edges);
    std::map<Label, std::vector<NodeId>> results[2];
    std::int64_t iterations[2];
    for (int prefetch = 0; prefetch < 2; ++prefetch) {
      Algorithm alg(&g);
      alg.report = nullptr;
      alg.setp(0.5 + 0.1 * round);
      alg.tuning.read_ahead_min_nodes = prefetch ? 0 : n + 1;
      alg.execute_vanso();
      results[prefetch] = alg.coms.as_map();
      iterations[prefetch] = alg.iteration_count;
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(iterations[0], iterations[1]);
  }
}

TEST(SplitDisconnectComs, LongPathNeedsNoDeepRecursion) {
  // A community as long as a path of two million nodes, plus one stray member.
  const std::uint32_t n = 2000001;
  Edges path;
  for (NodeId v = 0; v + 2 < n; ++v) path.push_back({v, v + 1});
  Graph g = graph_from_edges(n, path);
  Algorithm alg(&g);
  std::vector<NodeId> all(n);
  for (NodeId v = 0; v < n; ++v) all[v] = v;
  alg.coms.add(0, all.begin(), all.end());
  alg.splitDisconnectComs();
  ASSERT_EQ(alg.coms.size(), 2u);
  EXPECT_EQ(alg.coms.label(0), n);
  EXPECT_EQ(alg.coms.member_count(0), n - 1);
  EXPECT_EQ(alg.coms.members_begin(0)[n - 2], n - 2);
  EXPECT_EQ(alg.coms.label(1), n + 1);
}

}  // namespace

// A block stays whole when it outgrows its chunk, and a chunk is handed back
// once the join has copied every block in it, not before.
TEST(RunArena, BlocksStayWholeAndChunksGoBackOnceCopied) {
  RunArena arena;
  arena.set_chunk_entries(10);  // 6 entries and the spare ones
  const std::size_t sizes[] = {3, 0, 2, 20, 1};
  std::vector<BlockRuns> blocks;
  Label next = 0;
  for (const std::size_t size : sizes) {
    for (std::size_t i = 0; i < size; ++i) arena.push_back({next++, 0.5});
    blocks.push_back(arena.finish_block());
  }
  next = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE(b);
    ASSERT_EQ(blocks[b].entries, sizes[b]);
    EXPECT_EQ(blocks[b].chunk == nullptr, sizes[b] == 0);
    for (std::size_t i = 0; i < sizes[b]; ++i) EXPECT_EQ(blocks[b].first[i].label, next++);
  }
  // The first two non-empty blocks share the first chunk; the block of 20
  // moved on (three times, the chunks it left are gone) to one that the last
  // block shares.
  EXPECT_EQ(blocks[0].chunk, blocks[2].chunk);
  EXPECT_NE(blocks[2].chunk, blocks[3].chunk);
  EXPECT_EQ(blocks[3].chunk, blocks[4].chunk);
  blocks[0].chunk->block_copied();
  EXPECT_NE(blocks[0].chunk->data(), nullptr) << "block 2 is not copied yet";
  blocks[2].chunk->block_copied();
  EXPECT_EQ(blocks[0].chunk->data(), nullptr);
  blocks[3].chunk->block_copied();
  EXPECT_NE(blocks[4].chunk->data(), nullptr);
  blocks[4].chunk->block_copied();
  EXPECT_EQ(blocks[4].chunk->data(), nullptr);
  arena.clear();
}
