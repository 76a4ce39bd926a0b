// The worked examples of each step (worked_examples.h), checked through the
// literal model, so that the model the engine is held to is pinned down first.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "literal_model.h"
#include "random_graphs.h"
#include "worked_examples.h"

namespace {

using namespace worked_examples;
using random_graphs::to_adjacency;

// For each rough-core example, the cores found by the literal model on the example graph must
// equal the example's cores, key by key.
TEST(LiteralModelExamples, RoughCores) {
  for (const CoreExample& c : rough_core_examples()) {
    SCOPED_TRACE(c.name);
    literal_model::Cores expected;
    // Copies each core's member list into the literal model's own container under the same key, so
    // the two sides compare as equal types.
    for (const auto& [key, members] : c.cores) expected[key] = {members.begin(), members.end()};
    EXPECT_EQ(literal_model::rough_cores(to_adjacency(c.graph)), expected);
  }
}

TEST(LiteralModelExamples, InitialLabels) {
  for (const InitExample& c : initialisation_examples()) {
    SCOPED_TRACE(c.name);
    const auto adjacency = to_adjacency(c.graph);
    EXPECT_EQ(literal_model::initial_labels(adjacency, literal_model::rough_cores(adjacency)), c.labels);
  }
}

TEST(LiteralModelExamples, PropagationStep) {
  for (const StepExample& c : step_examples()) {
    SCOPED_TRACE(c.name);
    // A star with one leaf per listed neighbour table; leaf i+1 gets table i.
    const EdgeListGraph g = random_graphs::star(static_cast<std::uint32_t>(c.neighbours.size()));
    literal_model::LabelTable labels(g.node_count);
    // Node 0 starts with label 99 at weight 1.0; propagate then gives node 0's next table from its
    // leaves under c.p.
    labels[0] = {{99, 1.0}};
    for (std::size_t i = 0; i < c.neighbours.size(); ++i) labels[i + 1] = c.neighbours[i];
    EXPECT_EQ(literal_model::propagate(to_adjacency(g), labels, 0, c.p), c.expected);
  }
}

// The loop alone, from the initial labels, then the whole run.
TEST(LiteralModelExamples, RunLoopAndWholeRun) {
  for (const RunExample& c : run_examples()) {
    SCOPED_TRACE(c.name);
    const auto adjacency = to_adjacency(c.graph);
    const auto start = literal_model::initial_labels(adjacency, literal_model::rough_cores(adjacency));
    // The loop starts from the same initial labels that the whole run computes itself, so both
    // must report c.iterations.
    const auto loop = literal_model::run_loop(adjacency, start, c.p);
    EXPECT_EQ(loop.iterations, c.iterations);
    EXPECT_EQ(loop.final_labels, c.final_labels);
    const ModelResult result = run_literal_model(adjacency, c.p);
    EXPECT_EQ(result.iterations, c.iterations);
    EXPECT_EQ(result.coms, c.coms);
  }
}

TEST(LiteralModelExamples, SubCommunityRemoval) {
  for (const RemovalExample& c : removal_examples()) {
    SCOPED_TRACE(c.name);
    literal_model::LabelTable table(c.labels_per_node.size());
    for (std::size_t v = 0; v < table.size(); ++v)
      for (std::uint32_t l : c.labels_per_node[v]) table[v][l] = 1.0 / static_cast<double>(c.labels_per_node[v].size());
    EXPECT_EQ(literal_model::remove_subs(table), c.coms);
  }
}

TEST(LiteralModelExamples, SplittingDisconnected) {
  for (const SplitExample& c : split_examples()) {
    SCOPED_TRACE(c.name);
    // Communities are split into connected parts on the example graph, turning c.before into
    // c.after.
    EXPECT_EQ(literal_model::split_disconnected(to_adjacency(c.graph), c.before), c.after);
  }
}

}  // namespace
