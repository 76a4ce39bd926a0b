// The engine against itself: a run under Tuning::plain() and a run under
// plain() plus one switch, then under forced() less one switch, for every
// switch of tuning.h, compared after every iteration (the label table, read
// as labels, and the counts) and at the end (the communities after removal
// and after splitting). It needs no model, so the graphs are large: tens of
// thousands of nodes, where the speed-ups' thresholds, blocks and threads
// come into play. A difference names the switch, the iteration and the node.
#include <omp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "graph_unweighted.h"
#include "random_graphs.h"
#include "tuning.h"
#include "twin_classes.h"
#include "vanso_unweighted.h"

namespace {

using namespace random_graphs;

// What one iteration left, read as labels: the table it wrote, per node its
// (label, coefficient bits) in node order, and the two counts as (label,
// count) ascending.
struct Observed {
  bool goes_on = true;
  std::vector<std::uint64_t> offsets;
  std::vector<std::pair<Label, std::uint64_t>> entries;
  std::vector<std::pair<Label, std::uint32_t>> label_counts, min_counts;
};

std::vector<std::pair<Label, std::uint32_t>> counts_as_labels(const Algorithm& alg,
                                                              const PagedVector<std::uint32_t>& counts) {
  std::vector<std::pair<Label, std::uint32_t>> out;
  for (std::size_t r = 0; r < counts.size(); ++r) {
    if (counts[r] != 0) out.push_back({alg.label_of_number(static_cast<Label>(r)), counts[r]});
  }
  return out;
}

// The table the iteration wrote: new_labels, which became labels if the run
// goes on.
Observed observe(const Algorithm& alg, bool goes_on) {
  Observed o;
  o.goes_on = goes_on;
  const LabelTable& table = goes_on ? alg.labels : alg.new_labels;
  // Node by node, as the runs read: shared runs come out once per node.
  o.offsets.assign(1, 0);
  std::vector<LabelEntry> buffer;  // a compact run, written out
  for (NodeId v = 0; v < table.node_count(); ++v) {
    const NodeId at = alg.table_index(v);
    const LabelEntry* const run = table.plain_run(at, buffer);
    for (std::size_t e = 0; e < table.size(at); ++e) {
      const LabelEntry entry = run[e];
      std::uint64_t bits;
      std::memcpy(&bits, &entry.coefficient, sizeof bits);
      o.entries.push_back({alg.label_of_number(entry.label), bits});
    }
    o.offsets.push_back(o.entries.size());
  }
  o.label_counts = counts_as_labels(alg, alg.label_counts);
  o.min_counts = counts_as_labels(alg, alg.min_counts);
  return o;
}

std::string run_text(const Observed& o, std::size_t v) {
  std::ostringstream out;
  out << "{";
  for (std::uint64_t e = o.offsets[v]; e < o.offsets[v + 1]; ++e) {
    double c;
    std::memcpy(&c, &o.entries[e].second, sizeof c);
    out << (e > o.offsets[v] ? ", " : "") << o.entries[e].first << ": " << c;
  }
  return out.str() + "}";
}

bool same_run(const Observed& a, const Observed& b, std::size_t v) {
  return a.offsets[v + 1] - a.offsets[v] == b.offsets[v + 1] - b.offsets[v] &&
         std::equal(a.entries.begin() + a.offsets[v], a.entries.begin() + a.offsets[v + 1],
                    b.entries.begin() + b.offsets[v]);
}

// Empty when equal; otherwise the first node whose labels differ, or the
// count or the ending that does.
std::string difference(const Observed& plain, const Observed& other) {
  if (plain.offsets.size() != other.offsets.size()) return "node counts differ";
  for (std::size_t v = 0; v + 1 < plain.offsets.size(); ++v) {
    if (!same_run(plain, other, v)) {
      return "node " + std::to_string(v) + ": plain " + run_text(plain, v) + ", this " + run_text(other, v);
    }
  }
  if (plain.label_counts != other.label_counts) return "label_counts differ";
  if (plain.min_counts != other.min_counts) return "min_counts differ";
  if (plain.goes_on != other.goes_on) return plain.goes_on ? "this run ended, plain went on" : "this run went on";
  return "";
}

using Communities = std::map<Label, std::vector<NodeId>>;

// A whole run, seen after every iteration (the first entry: the starting
// labels) and after removal and splitting.
struct Trajectory {
  std::vector<Observed> iterations;
  Communities after_removal, after_splitting;
};

// Runs `graph` under `tuning`, handing each state to `check`, which returns
// false to stop the run there. On a copy: a run stopped inside the loop
// leaves the lists in the locality order, and every later check would
// differ from its first iteration on.
void run(const Graph& graph, double p, const Tuning& tuning, const std::function<bool(const Observed&)>& check,
         Trajectory& ends) {
  Graph copy = graph;
  Algorithm alg(&copy);
  alg.report = nullptr;
  alg.setp(p);
  alg.tuning = tuning;
  alg.initvanso();
  if (!check(observe(alg, true))) return;
  bool goes_on = true;
  while (goes_on) {
    goes_on = alg.run_iteration();
    if (!check(observe(alg, goes_on))) return;
  }
  alg.removeSubs();
  ends.after_removal = alg.coms.as_map();
  alg.splitDisconnectComs();
  ends.after_splitting = alg.coms.as_map();
}

Trajectory record_plain(Graph& graph, double p) {
  Trajectory plain;
  run(graph, p, Tuning::plain(), [&](const Observed& o) {
    plain.iterations.push_back(o);
    return true;
  }, plain);
  return plain;
}

// Empty when the run under `tuning` matches the plain run throughout.
std::string lockstep(Graph& graph, double p, const Tuning& tuning, const Trajectory& plain) {
  std::string found;
  std::size_t iteration = 0;
  Trajectory ends;
  run(graph, p, tuning, [&](const Observed& o) {
    const std::string diff = iteration < plain.iterations.size() ? difference(plain.iterations[iteration], o)
                                                                  : "plain ended before";
    if (!diff.empty()) found = "iteration " + std::to_string(iteration) + ", " + diff;
    ++iteration;
    return found.empty();
  }, ends);
  if (!found.empty()) return found;
  if (ends.after_removal != plain.after_removal) return "the communities after removal differ";
  if (ends.after_splitting != plain.after_splitting) return "the communities after splitting differ";
  return "";
}

// forced(), except that only nodes of more neighbours than the community
// has members walk the members when splitting (hubs, here): every node
// doing so costs the square of a community's size, and the giant
// communities of these graphs hold thousands of nodes.
Tuning forced() {
  Tuning t = Tuning::forced();
  t.hub_degree_per_member = 1;
  return t;
}

// plain() plus the switch and those it works within, taken wherever it can
// be (the thresholds of forced()).
Tuning plain_plus(const TuningSwitch& s) {
  Tuning t = forced();
  for (const TuningSwitch& other : kTuningSwitches) t.*other.member = false;
  t.*s.member = true;
  for (bool Tuning::*need : s.needs) {
    if (need != nullptr) t.*need = true;
  }
  return t;
}

Tuning forced_less(const TuningSwitch& s) {
  Tuning t = forced();
  t.*s.member = !(t.*s.member);
  return t;
}

// A tuning the plain run is held against; `less` names the switch that
// forced() is run without, if any.
struct Check {
  std::string name;
  const char* less;
  Tuning tuning;
};

std::vector<Check> tunings_to_check() {
  std::vector<Check> out = {{"the defaults", nullptr, Tuning{}}, {"forced()", nullptr, forced()}};
  for (const TuningSwitch& s : kTuningSwitches) {
    out.push_back({std::string("switch ") + s.name + " (plain() plus it)", nullptr, plain_plus(s)});
    out.push_back({std::string("switch ") + s.name + " (forced() less it)", s.name, forced_less(s)});
  }
  return out;
}

struct Family {
  const char* name;
  double p;
  std::function<EdgeListGraph(Rng&)> make;
};

void PrintTo(const Family& family, std::ostream* os) { *os << family.name; }

constexpr std::uint32_t kNodes = 20000;

// Planted groups (ids first), then `hubs` hubs joined to each other and to
// some group nodes, each with `leaves` leaves of its own: the leaves of a
// hub are twins, and carry the hub's long run from the second iteration on.
EdgeListGraph hubs_with_leaves(Rng& rng, std::uint32_t groups_nodes, std::uint32_t hubs, std::uint32_t leaves) {
  EdgeListGraph g = planted_communities(rng, groups_nodes, groups_nodes / 8, 10, 0.85, groups_nodes / 10);
  const std::uint32_t first_hub = g.node_count;
  g.node_count += hubs * (leaves + 1);
  for (std::uint32_t h = 0; h < hubs; ++h) {
    const std::uint32_t hub = first_hub + h;
    for (std::uint32_t other = h + 1; other < hubs; ++other) g.edges.push_back({hub, first_hub + other});
    for (std::uint32_t i = 0; i < leaves / 8; ++i) {
      g.edges.push_back({hub, static_cast<std::uint32_t>(below(rng, groups_nodes))});
    }
    const std::uint32_t first_leaf = first_hub + hubs + h * leaves;
    for (std::uint32_t leaf = 0; leaf < leaves; ++leaf) g.edges.push_back({hub, first_leaf + leaf});
  }
  return g;
}

const Family kFamilies[] = {
    {"planted", 0.75,
     [](Rng& rng) { return shuffled_ids(rng, planted_communities(rng, kNodes, kNodes / 8, 10, 0.85, kNodes / 10)); }},
    {"erdos_renyi", 0.6, [](Rng& rng) { return erdos_renyi(rng, kNodes, 4.0); }},
    // Hubs of thousands of neighbours, and many nodes of degree one.
    {"power_law", 0.6, [](Rng& rng) { return shuffled_ids(rng, power_law(rng, kNodes, 2.1, 6.0)); }},
    // Denser, so that from the second iteration on nodes meet thousands of
    // labels each, scattered over the whole range of numbers: per-node sums
    // in tables of their own, full of collisions.
    {"power_law_dense", 0.75, [](Rng& rng) { return shuffled_ids(rng, power_law(rng, kNodes, 2.1, 16.0)); }},
    // Hubs that carry thousands of labels: long runs, read by bounds.
    {"hubs_with_cliques", 0.75, [](Rng& rng) { return shuffled_ids(rng, hubs_with_cliques(rng, 3, 4000, 6)); }},
    // Centres that carry their leaves' labels, a hundred each.
    {"stars_with_leaf_edges", 0.5,
     [](Rng& rng) {
       std::vector<EdgeListGraph> stars;
       for (int i = 0; i < 100; ++i) stars.push_back(star_with_leaf_edges(rng, 100, 50));
       return shuffled_ids(rng, disjoint_union(stars));
     }},
    // Nodes of equal neighbour lists, many to a list: hubs' leaves and copies.
    {"copied_neighbours", 0.6,
     [](Rng& rng) {
       return shuffled_ids(rng, with_copied_neighbours(rng, power_law(rng, kNodes / 2, 2.1, 6.0), kNodes / 2));
     }},
    // Hubs whose leaves share one run, stored once (share_twin_runs), beside
    // groups whose nodes keep theirs while the hubs' change.
    {"hubs_with_leaves", 0.75, [](Rng& rng) { return shuffled_ids(rng, hubs_with_leaves(rng, kNodes / 2, 8, 1200)); }},
    // A chain of cliques that settles at once, then planted groups that
    // take many iterations: late in the run the few nodes that change sit in
    // the last blocks, so the staleness test's marks leave the chain's
    // blocks without a stale node, and the small passes run on one thread.
    {"settled_then_planted", 0.75,
     [](Rng& rng) {
       return disjoint_union(
           {clique_chain(kNodes / 20, 10), planted_communities(rng, kNodes / 2, kNodes / 16, 10, 0.85, kNodes / 20)});
     }},
    // Many iterations of few changes, where moves are pushed and labels
    // renumbered; isolated nodes give empty runs, at the end of the table too.
    {"clique_chain", 0.5,
     [](Rng& rng) { return with_isolated_nodes(rng, clique_chain(kNodes / 10, 10), 50); }},
};

// The thread count is set per run and given back at the end.
class Lockstep : public ::testing::TestWithParam<Family> {
  struct SavedThreads {
    int count = omp_get_max_threads();
    ~SavedThreads() { omp_set_num_threads(count); }
  } saved_;
};

// A fault in one speed-up fails forced() and every forced() less another
// switch; the switches whose removal from forced() cures it are named last.
TEST_P(Lockstep, EverySwitchMatchesPlainAfterEveryIteration) {
  const Family& family = GetParam();
  Rng rng(23);
  const EdgeListGraph g = family.make(rng);
  std::vector<std::pair<NodeId, NodeId>> edges(g.edges.begin(), g.edges.end());
  Graph graph = graph_from_edges(g.node_count, edges);
  omp_set_num_threads(1);
  const Trajectory plain = record_plain(graph, family.p);
  omp_set_num_threads(2);
  std::string cures;
  bool forced_fails = false;
  for (const Check& check : tunings_to_check()) {
    const std::string diff = lockstep(graph, family.p, check.tuning, plain);
    EXPECT_TRUE(diff.empty()) << family.name << ", p " << family.p << ", " << check.name << ": " << diff;
    forced_fails |= check.name == "forced()" && !diff.empty();
    if (diff.empty() && check.less != nullptr) cures += std::string(cures.empty() ? " " : ", ") + check.less;
  }
  if (forced_fails) ADD_FAILURE() << family.name << ": forced() agrees with plain() once it is less:" << cures;
}

INSTANTIATE_TEST_SUITE_P(Families, Lockstep, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

// Choosing by cost, runs of equal coefficients are stored compact in the
// first passes and written out plain by the join once they save too little,
// the kept ones too; the sparse random graph has many of them, the planted
// groups few. Without the light runs the longest runs are compact as well.
TEST(CompactRunsByCost, EveryIterationMatchesPlain) {
  for (const char* name : {"erdos_renyi", "planted", "hubs_with_leaves"}) {
    const Family* family = std::find_if(std::begin(kFamilies), std::end(kFamilies),
                                        [&](const Family& f) { return std::string(f.name) == name; });
    ASSERT_NE(family, std::end(kFamilies));
    Rng rng(31);
    const EdgeListGraph g = family->make(rng);
    std::vector<std::pair<NodeId, NodeId>> edges(g.edges.begin(), g.edges.end());
    Graph graph = graph_from_edges(g.node_count, edges);
    const Trajectory plain = record_plain(graph, family->p);
    Tuning by_cost;
    by_cost.compact_min_nodes = 0;
    Tuning no_light_runs = by_cost;
    no_light_runs.bound_light_runs = false;
    for (const Tuning& tuning : {by_cost, no_light_runs}) {
      const std::string diff = lockstep(graph, family->p, tuning, plain);
      EXPECT_TRUE(diff.empty()) << name << (tuning.bound_light_runs ? "" : ", no light runs") << ": " << diff;
    }
  }
}

// Each thread has its own sums, sized by the label numbers, and blocks go
// to whichever thread is free; the join lays the blocks out: on 1, 2, 3 and
// 8 threads every iteration's table and counts are plain's. The chain has
// empty runs at the table's end, the copied lists have twins. With a middling
// min_work_for_threads the heavy first passes take the threads and the tail
// runs on one (threads_by_work), while the staleness marks and the pushed
// moves of one pass are read by the next.
TEST(ThreadCounts, EveryThreadCountMatchesPlainAfterEveryIteration) {
  struct SavedThreads {
    int count = omp_get_max_threads();
    ~SavedThreads() { omp_set_num_threads(count); }
  } saved;
  for (const char* name : {"copied_neighbours", "clique_chain"}) {
    const Family* family = std::find_if(std::begin(kFamilies), std::end(kFamilies),
                                        [&](const Family& f) { return std::string(f.name) == name; });
    ASSERT_NE(family, std::end(kFamilies));
    Rng rng(29);
    const EdgeListGraph g = family->make(rng);
    std::vector<std::pair<NodeId, NodeId>> edges(g.edges.begin(), g.edges.end());
    Graph graph = graph_from_edges(g.node_count, edges);
    omp_set_num_threads(1);
    const Trajectory plain = record_plain(graph, family->p);
    for (int threads : {1, 2, 3, 8}) {
      omp_set_num_threads(threads);
      Tuning switching;
      switching.min_work_for_threads = 60000;
      for (const Tuning& tuning : {Tuning(), Tuning::forced(), switching}) {
        const std::string diff = lockstep(graph, family->p, tuning, plain);
        EXPECT_TRUE(diff.empty()) << name << ", " << threads << " threads: " << diff;
      }
    }
  }
}

// Once the loop ends the tables hold labels, whether or not they were
// renumbered on the way: 2,000 ten-cliques in a chain end with 2,000 labels
// spread up to 19,991. Renumbered between iterations only, they become
// 0 .. 1,999 while they run; renumbered from the seeding on, the 3,999
// seeded labels become 0 .. 3,998, and with so few numbers the run keeps
// them.
TEST(LabelsMeanLabels, AfterTheLoopTheTablesHoldLabels) {
  const EdgeListGraph g = clique_chain(2000, 10);
  std::vector<std::pair<NodeId, NodeId>> edges(g.edges.begin(), g.edges.end());
  Graph graph = graph_from_edges(g.node_count, edges);
  Algorithm plain(&graph);
  plain.tuning = Tuning::plain();
  plain.report = nullptr;
  plain.execute_vanso();
  const struct {
    const char* name;
    std::size_t numbers_per_label_at_start;
    std::size_t seeded_labels;
    Label largest_number;
  } cases[] = {{"between iterations", SIZE_MAX, 20000, 1999},
               {"from the seeding on", Tuning().renumber_numbers_per_label_at_start, 3999, 3998}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Algorithm renumbered(&graph);
    renumbered.report = nullptr;
    renumbered.tuning.renumber_numbers_per_label_at_start = c.numbers_per_label_at_start;
    renumbered.initvanso();
    EXPECT_EQ(renumbered.labels_present(), 3999u);
    Label largest_number = 0;
    for (std::size_t e = 0; e < renumbered.labels.entry_count(); ++e) {
      largest_number = std::max<Label>(largest_number, renumbered.labels.entries[e].label);
    }
    EXPECT_LT(largest_number, c.seeded_labels);
    while (renumbered.run_iteration()) {
      largest_number = 0;
      renumbered.labels.for_each_label([&](Label l) { largest_number = std::max(largest_number, l); });
    }
    EXPECT_EQ(largest_number, c.largest_number);
    for (const LabelTable Algorithm::*table : {&Algorithm::labels, &Algorithm::new_labels}) {
      const LabelTable& got = renumbered.*table;
      const LabelTable& want = plain.*table;
      ASSERT_EQ(got.entry_count(), want.entry_count());
      for (std::size_t e = 0; e < want.entry_count(); ++e) {
        ASSERT_EQ(got.entries[e].label, want.entries[e].label) << "entry " << e;
      }
    }
    EXPECT_EQ(renumbered.label_of_number(1999), 1999u);
    for (std::size_t l = 0; l < g.node_count; ++l) {
      ASSERT_EQ(renumbered.label_counts[l], plain.label_counts[l]) << "label " << l;
      ASSERT_EQ(renumbered.min_counts[l], plain.min_counts[l]) << "label " << l;
    }
    renumbered.removeSubs();
    plain.removeSubs();
    EXPECT_EQ(renumbered.coms.as_map(), plain.coms.as_map());
    EXPECT_EQ(renumbered.coms.label(renumbered.coms.size() - 1), 19991u);
  }
}

// With shared twin runs a class's run is stored once: after every
// iteration every twin's span is its class's first's, and the table stores
// the other nodes' runs alone. Copying them instead stores every run. The
// results are the lockstep test's to check; this is the memory.
TEST(SharedTwinRuns, AClassRunIsStoredOnce) {
  Rng rng(5);
  const EdgeListGraph g = shuffled_ids(rng, hubs_with_leaves(rng, 2000, 4, 500));
  std::vector<std::pair<NodeId, NodeId>> edges(g.edges.begin(), g.edges.end());
  Graph graph = graph_from_edges(g.node_count, edges);
  TwinClasses twins;
  twins.build(graph.adjacency, false);
  ASSERT_GE(twins.members().size(), 4u * 499u);
  std::vector<char> is_member(g.node_count, 0);
  for (const TwinClasses::Member& m : twins.members()) is_member[m.node] = 1;
  for (const bool share : {true, false}) {
    Algorithm alg(&graph);
    alg.report = nullptr;
    alg.tuning.share_twin_runs = share;
    alg.initvanso();
    int iterations = 0;
    bool goes_on = true;
    while (goes_on && iterations < 30) {
      goes_on = alg.run_iteration();
      ++iterations;
      const LabelTable& table = goes_on ? alg.labels : alg.new_labels;
      std::uint64_t own = 0, all = 0;
      for (NodeId v = 0; v < g.node_count; ++v) {
        own += is_member[v] ? 0 : table.stored_size(v);
        all += table.stored_size(v);
      }
      for (const TwinClasses::Member& m : twins.members()) {
        if (share) {
          ASSERT_EQ(table.begin(m.node), table.begin(m.first)) << "iteration " << iterations;
        }
        ASSERT_EQ(table.size(m.node), table.size(m.first));
      }
      EXPECT_EQ(table.entry_count(), share ? own : all) << "iteration " << iterations << (share ? ", shared" : "");
    }
  }
}

// Classes of equal neighbour lists, each twin named with its class's
// smallest node; missing one costs only time, so the lockstep test cannot
// tell. Nodes without neighbours stay apart, and lists that share a degree
// and both ends but differ inside are no twins.
TEST(TwinClasses, GroupsExactlyTheEqualLists) {
  using Pairs = std::vector<std::pair<NodeId, NodeId>>;
  const struct {
    const char* name;
    EdgeListGraph graph;
    Pairs twins;  // (twin, smallest of its class), ascending
  } cases[] = {
      {"star", star(4), {{2, 1}, {3, 1}, {4, 1}}},
      {"complete bipartite", complete_bipartite(2, 3), {{1, 0}, {3, 2}, {4, 2}}},
      {"path", path(4), {}},
      {"isolated nodes", EdgeListGraph{4, {{0, 1}}}, {}},
      // 0 and 1 both see 2 .. 4 at the ends, one 3 and the other 5 between;
      // 2 and 4 both see 0 and 1.
      {"same ends", EdgeListGraph{6, {{0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 5}, {1, 4}}}, {{4, 2}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<NodeId, NodeId>> edges(c.graph.edges.begin(), c.graph.edges.end());
    const Graph graph = graph_from_edges(c.graph.node_count, edges);
    TwinClasses twins;
    twins.build(graph.adjacency, false);
    Pairs got;
    for (const TwinClasses::Member& m : twins.members()) got.push_back({m.node, m.first});
    EXPECT_EQ(got, c.twins) << c.name;
  }
}

}  // namespace
