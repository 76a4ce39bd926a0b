/*
 * Fills the worked-example tables declared in the header with hand-built graphs and the results
 * expected from each detection step. Graphs come from the local helpers below and from
 * random_graphs' path, cycle, complete, star and complete_bipartite generators. Each table is a
 * function-local static that is built on its first call and returned by reference, so every caller
 * reads the same rows. The shared graph constants are defined above the tables that use them, so
 * they are built before any table needs them.
 */
#include "worked_examples.h"

#include <initializer_list>
#include <utility>

namespace worked_examples {

namespace {

using namespace random_graphs;
using Edges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The node count is passed on its own, so nodes without edges still count: "empty graph" has 0
// nodes, and the split examples' 3-node graph leaves node 2 isolated.
EdgeListGraph graph_of(std::uint32_t n, Edges edges) { return EdgeListGraph{n, std::move(edges)}; }

// Each pair appears once, in list order, with the earlier node first: {0, 1, 2, 3} gives 0-1, 0-2,
// 0-3, 1-2, 1-3, 2-3.
Edges clique(std::initializer_list<std::uint32_t> nodes) {
  Edges out;
  for (auto i = nodes.begin(); i != nodes.end(); ++i)
    for (auto j = i + 1; j != nodes.end(); ++j) out.push_back({*i, *j});
  return out;
}

// The parts are concatenated in order and duplicate edges are kept.
Edges join(std::initializer_list<Edges> parts) {
  Edges out;
  for (const Edges& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

const Edges kK4 = clique({0, 1, 2, 3});
// Both cliques contain node 3, so the graph has 7 nodes and 12 edges.
const EdgeListGraph kTwoK4 = graph_of(7, join({kK4, clique({3, 4, 5, 6})}));
const EdgeListGraph kThreeK4 = graph_of(10, join({kK4, clique({3, 4, 5, 6}), clique({3, 7, 8, 9})}));
// Node 4 hangs off node 3 by a single edge.
const EdgeListGraph kK4WithPendant = graph_of(5, join({kK4, {{3, 4}}}));
// The road example: triangle w, x, y with z hanging off y.
const EdgeListGraph kRoad = graph_of(4, {{0, 1}, {1, 2}, {0, 2}, {2, 3}});
// Node 3 of kThreeK4 splits its belonging equally among labels 0, 4 and 7, so each gets this
// value.
const double kThird = 1.0 / 3.0;

}  // namespace

// Cores are keyed by their partner node, and their members are listed in ascending order. The
// path, cycle, triangle and star rows expect no core. Complete bipartite 3 by 3 expects the pairs
// {0,5}, {1,4} and {2,3}.
const std::vector<CoreExample>& rough_core_examples() {
  static const std::vector<CoreExample> examples = {
      {"empty graph", graph_of(0, {}), {}},
      {"path", path(6), {}},
      {"cycle", cycle(6), {}},
      {"triangle", complete(3), {}},
      {"star with four leaves", star(4), {}},
      {"complete graph on four nodes", complete(4), {{0, {0, 1, 2, 3}}}},
      {"two K4 sharing node 3", kTwoK4, {{0, {0, 1, 2, 3}}, {4, {3, 4, 5, 6}}}},
      {"three K4 sharing node 3", kThreeK4, {{0, {0, 1, 2, 3}}, {4, {3, 4, 5, 6}}, {7, {3, 7, 8, 9}}}},
      {"K4 plus a node joined to 0, 1 and 2", graph_of(5, join({kK4, {{4, 0}, {4, 1}, {4, 2}}})),
       {{0, {0, 1, 2, 3}}}},
      {"complete bipartite 3 by 3", complete_bipartite(3, 3), {{0, {0, 5}}, {1, {1, 4}}, {2, {2, 3}}}},
  };
  return examples;
}

// A node in one core carries that core's key with coefficient 1.0. Node 3 of kTwoK4 lies in two
// cores and gets 0.5 each of labels 0 and 4. In the "K4 with a triangle" row, the core-free nodes
// 4, 5 and 6 get labels 1, 2 and 3.
const std::vector<InitExample>& initialisation_examples() {
  static const std::vector<InitExample> examples = {
      {"empty graph", graph_of(0, {}), {}},
      {"path: own labels", path(3), {{{0, 1.0}}, {{1, 1.0}}, {{2, 1.0}}}},
      {"star: own labels", star(3), {{{0, 1.0}}, {{1, 1.0}}, {{2, 1.0}}, {{3, 1.0}}}},
      {"K4 with a triangle joined by 3-4", graph_of(7, join({kK4, clique({4, 5, 6}), {{3, 4}}})),
       {{{0, 1.0}}, {{0, 1.0}}, {{0, 1.0}}, {{0, 1.0}}, {{1, 1.0}}, {{2, 1.0}}, {{3, 1.0}}}},
      {"two K4 sharing node 3", kTwoK4,
       {{{0, 1.0}}, {{0, 1.0}}, {{0, 1.0}}, {{0, 0.5}, {4, 0.5}}, {{4, 1.0}}, {{4, 1.0}}, {{4, 1.0}}}},
      {"three K4 sharing node 3", kThreeK4,
       {{{0, 1.0}}, {{0, 1.0}}, {{0, 1.0}}, {{0, kThird}, {4, kThird}, {7, kThird}},
        {{4, 1.0}}, {{4, 1.0}}, {{4, 1.0}}, {{7, 1.0}}, {{7, 1.0}}, {{7, 1.0}}}},
  };
  return examples;
}

// Trace of "weak label dropped": summing the neighbours gives 4: 1.5 and 9: 0.5, which averaged
// over two neighbours is 0.75 and 0.25. The quotient 0.25 / 0.75 = 1/3 is below p = 0.7, so label
// 9 is dropped and label 4 rises to 1.0. In "quotient equal to p stays", 0.25 / 0.5 = 0.5 equals
// p, so labels 9 and 11 are kept.
const std::vector<StepExample>& step_examples() {
  static const std::vector<StepExample> examples = {
      {"no neighbours", 0.7, {}, {}},
      {"neighbours without labels", 0.7, {{}, {}}, {}},
      {"weak label dropped", 0.7, {{{4, 1.0}}, {{4, 0.5}, {9, 0.5}}}, {{4, 1.0}}},
      {"quotient equal to p stays", 0.5, {{{4, 0.5}, {9, 0.5}}, {{4, 0.5}, {11, 0.5}}},
       {{4, 0.5}, {9, 0.25}, {11, 0.25}}},
      {"single neighbour passes its map on", 0.5, {{{2, 0.25}, {3, 0.75}}}, {{3, 1.0}}},
      {"p = 1 keeps the tied maxima only", 1.0, {{{1, 1.0}}, {{2, 1.0}}, {{1, 0.5}, {2, 0.5}}, {{3, 1.0}}},
       {{1, 0.5}, {2, 0.5}}},
      {"p above 1 drops everything", 1.5, {{{1, 1.0}}, {{1, 1.0}}}, {}},
      {"p = 0 drops nothing", 0.0, {{{1, 1.0}}, {{1, 0.5}, {2, 0.5}}, {{3, 1.0}}},
       {{1, 1.5 / 3.0}, {2, 0.5 / 3.0}, {3, 1.0 / 3.0}}},
      {"negative p drops nothing", -1.0, {{{1, 0.75}, {5, 0.25}}}, {{1, 0.75}, {5, 0.25}}},
  };
  return examples;
}

// The iterations column is the loop's count. The road row's communities use labels 4 and 5, which
// appear in none of the final maps.
const std::vector<RunExample>& run_examples() {
  static const std::vector<RunExample> examples = {
      {"no nodes", graph_of(0, {}), 0.7, 1, {}, {}},
      {"triangle: nothing vanishes, stops at once", complete(3), 0.7, 1,
       {{{1, 0.5}, {2, 0.5}}, {{0, 0.5}, {2, 0.5}}, {{0, 0.5}, {1, 0.5}}},
       {{0, {1, 2}}, {1, {0, 2}}, {2, {0, 1}}}},
      {"K4 with a pendant: a label vanishes, then settles", kK4WithPendant, 0.7, 2,
       {{{0, 1.0}}, {{0, 1.0}}, {{0, 1.0}}, {{0, 1.0}}, {{0, 1.0}}}, {{0, {0, 1, 2, 3, 4}}}},
      {"p above 1 empties every map", complete(4), 1.5, 1, {{}, {}, {}, {}}, {}},
      {"the road example: removal and splitting", kRoad, 0.7, 1,
       {{{1, 0.5}, {2, 0.5}}, {{0, 0.5}, {2, 0.5}}, {{0, kThird}, {1, kThird}, {3, kThird}}, {{2, 1.0}}},
       {{0, {1, 2}}, {1, {0, 2}}, {4, {0, 1}}, {5, {3}}}},
  };
  return examples;
}

// The rows expect a label whose member set lies inside another label's set to vanish, and among
// identical sets only the largest label to survive. For example, in "singletons all on one node",
// labels 1, 3 and 5 all have the member set {0}, so only 5 remains.
const std::vector<RemovalExample>& removal_examples() {
  static const std::vector<RemovalExample> examples = {
      {"no nodes", {}, {}},
      {"no node carries a label", {{}, {}}, {}},
      {"node without labels is in no community", {{}, {1}, {1}}, {{1, {1, 2}}}},
      {"strictly nested 7 in 3 in 5", {{3, 5, 7}, {3, 5}, {5}}, {{5, {0, 1, 2}}}},
      {"strictly nested 3 in 7 in 5", {{3, 5, 7}, {5, 7}, {5}}, {{5, {0, 1, 2}}}},
      {"identical 4 and 9: the larger survives", {{4, 9}, {4, 9}}, {{9, {0, 1}}}},
      {"identical 2, 4 and 9", {{2, 4, 9}, {2, 4, 9}}, {{9, {0, 1}}}},
      {"identical 4 and 9 inside 6", {{4, 6, 9}, {4, 6, 9}, {6}}, {{6, {0, 1, 2}}}},
      {"singleton with its only label survives", {{3}}, {{3, {0}}}},
      {"singletons on two nodes both survive", {{0}, {1}}, {{0, {0}}, {1, {1}}}},
      {"singleton inside a larger community", {{0, 1}, {1}}, {{1, {0, 1}}}},
      {"singletons all on one node: largest label", {{1, 3, 5}, {2}}, {{2, {1}}, {5, {0}}}},
      {"overlapping communities both survive", {{}, {10}, {10}, {10, 20}, {20}, {20}},
       {{10, {1, 2, 3}}, {20, {3, 4, 5}}}},
      {"members in ascending order", {{}, {}, {1}, {}, {}, {1}, {}, {}, {1}}, {{1, {2, 5, 8}}}},
  };
  return examples;
}

// A disconnected community is cut into pieces that are listed in depth-first preorder; in the
// example, 0-3-1 is one piece and 2-4 another. New labels start at the graph's node count, which
// is 10 there, 4 in "joined only through a non-member" and 6 in the last row, where label 2's
// pieces take 6 and 7 before label 5's take 8 and 9.
const std::vector<SplitExample>& split_examples() {
  static const std::vector<SplitExample> examples = {
      {"empty map", graph_of(3, {{0, 1}}), {}, {}},
      {"single member stays", graph_of(3, {{0, 1}}), {{2, {2}}}, {{2, {2}}}},
      {"connected community keeps label and order", path(4), {{1, {0, 1, 2, 3}}}, {{1, {0, 1, 2, 3}}}},
      {"pieces in depth-first preorder", graph_of(10, {{0, 3}, {1, 3}, {2, 4}, {4, 5}, {0, 9}, {1, 6}}),
       {{0, {0, 1, 2, 3, 4}}}, {{10, {0, 3, 1}}, {11, {2, 4}}}},
      {"joined only through a non-member", graph_of(4, {{1, 2}, {2, 3}}), {{0, {1, 3}}, {2, {1, 2}}},
       {{2, {1, 2}}, {4, {1}}, {5, {3}}}},
      {"earlier label gets the smaller new labels, connected ones keep theirs", graph_of(6, {{0, 1}}),
       {{2, {0, 2}}, {3, {0, 1}}, {5, {3, 4}}}, {{3, {0, 1}}, {6, {0}}, {7, {2}}, {8, {3}}, {9, {4}}}},
  };
  return examples;
}

}  // namespace worked_examples
