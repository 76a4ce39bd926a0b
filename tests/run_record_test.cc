// The run's record: its per-iteration figures are the same under every
// tuning (the plain pass counts changes from the tables, the gathered pass
// as it goes), and its steps come in the run's order.
#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <utility>
#include <vector>

#include "random_graphs.h"
#include "run_record.h"

namespace {

using random_graphs::Rng;

// What one run leaves: the recorder's per-iteration figures, its phase names in order, the loop's
// own iteration count and the recorder's count of seeded labels.
struct Recorded {
  std::vector<RecordedIteration> iterations;
  std::vector<std::string> phases;
  std::int64_t iteration_count = 0;
  std::uint64_t seeded_labels = 0;
};

// The graph is run with p = 0.7 on two threads, so the tunings differ only in the tuning itself.
// The recorder is given "seeding" and follows alg before execute_vanso starts, then gets
// phase(nullptr) once the run has ended.
Recorded record_run(const EdgeListGraph& g, const Tuning& tuning) {
  omp_set_num_threads(2);
  std::vector<std::pair<NodeId, NodeId>> edges(g.edges.begin(), g.edges.end());
  Graph graph = graph_from_edges(g.node_count, edges);
  Algorithm alg(&graph);
  alg.report = nullptr;
  alg.setp(0.7);
  alg.tuning = tuning;
  RunRecorder recorder("unused");
  recorder.phase("seeding");
  recorder.follow(alg);
  alg.execute_vanso();
  recorder.phase(nullptr);
  Recorded out{recorder.iterations(), {}, alg.iteration_count, recorder.seeded_labels()};
  for (const RecordedPhase& phase : recorder.phases()) out.phases.push_back(phase.name);
  return out;
}

// The plain tuning is the baseline: it records one entry per loop iteration, and each entry
// recomputes every node. The default and forced tunings must match the baseline's seeded labels
// and its per-iteration changed_nodes and labels_present. They may recompute fewer nodes, but
// never fewer than the nodes that changed.
TEST(RunRecord, IterationFiguresAreTheSameUnderEveryTuning) {
  Rng rng(2814);
  const std::vector<std::pair<const char*, EdgeListGraph>> graphs = {
      {"planted", random_graphs::planted_communities(rng, 3000, 300, 12, 0.8, 400)},
      {"power law", random_graphs::power_law(rng, 4000, 2.3, 8)},
      {"hubs with cliques", random_graphs::hubs_with_cliques(rng, 3, 300, 6)},
      {"karate-sized", random_graphs::planted_communities(rng, 34, 2, 17, 0.5, 10)},
  };
  for (const auto& [name, g] : graphs) {
    SCOPED_TRACE(name);
    const Recorded plain = record_run(g, Tuning::plain());
    ASSERT_EQ(plain.iterations.size(), static_cast<std::size_t>(plain.iteration_count));
    for (const RecordedIteration& it : plain.iterations) EXPECT_EQ(it.recomputed_nodes, g.node_count);
    for (const Tuning& tuning : {Tuning{}, Tuning::forced()}) {
      const Recorded fast = record_run(g, tuning);
      EXPECT_EQ(fast.seeded_labels, plain.seeded_labels);
      ASSERT_EQ(fast.iterations.size(), plain.iterations.size());
      for (std::size_t i = 0; i < plain.iterations.size(); ++i) {
        SCOPED_TRACE("iteration " + std::to_string(i + 1));
        EXPECT_EQ(fast.iterations[i].changed_nodes, plain.iterations[i].changed_nodes);
        EXPECT_EQ(fast.iterations[i].labels_present, plain.iterations[i].labels_present);
        EXPECT_LE(fast.iterations[i].changed_nodes, fast.iterations[i].recomputed_nodes);
      }
      EXPECT_EQ(fast.phases, (std::vector<std::string>{"seeding", "propagation", "removal", "splitting"}));
    }
  }
}

// Of the five nodes, node 1 swaps label 2 for 3, node 2 keeps a coefficient that compares equal
// but has other bits (-0.0 against 0.0), and node 3 gains a label. Nodes 0 and 4 match, so the
// expected count is 3.
TEST(RunRecord, ChangedNodesDifferInLabelsSizeOrCoefficientBits) {
  // Resets the table to one run per node, then appends each node's entries and closes its run with
  // end_run, in id order.
  auto table = [](const std::vector<std::vector<LabelEntry>>& runs) {
    LabelTable t;
    t.reset(runs.size());
    for (std::size_t v = 0; v < runs.size(); ++v) {
      for (const LabelEntry& e : runs[v]) t.entries.push_back(e);
      t.end_run(static_cast<NodeId>(v));
    }
    return t;
  };
  const LabelTable before = table({{{1, 1.0}}, {{1, 0.5}, {2, 0.5}}, {{3, 0.0}}, {{4, 1.0}}, {}});
  const LabelTable after = table({{{1, 1.0}},                // the same
                                  {{1, 0.5}, {3, 0.5}},      // another label
                                  {{3, -0.0}},               // the same value, other bits
                                  {{4, 0.5}, {5, 0.5}},      // more labels
                                  {}});                      // empty both times
  EXPECT_EQ(count_changed_nodes(before, after), 3u);
  EXPECT_EQ(count_changed_nodes(before, before), 0u);
}

}  // namespace
