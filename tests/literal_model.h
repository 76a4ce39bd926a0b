// A slow, step-by-step model of community detection, kept deliberately close
// to the written description of each step: ordered maps and sets everywhere,
// the same walks, the same floating-point operations in the same order. The
// differential test holds the optimised engine to its results, so clarity
// matters here and speed does not.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

struct ModelResult {
  std::map<std::uint32_t, std::vector<std::uint32_t>> coms;  // label -> members in stored order
  std::int64_t iterations = 0;
};

// adjacency: per node id, ascending duplicate-free neighbour lists, symmetric, no self loops.
ModelResult run_literal_model(const std::vector<std::vector<std::uint32_t>>& adjacency, double p);

// The individual steps, so that worked examples can be checked one at a time.
namespace literal_model {

using Adjacency = std::vector<std::vector<std::uint32_t>>;
using LabelMap = std::map<std::uint32_t, double>;  // label -> belonging coefficient
using LabelTable = std::vector<LabelMap>;          // one map per node id
using Cores = std::map<std::uint32_t, std::set<std::uint32_t>>;
using CountMap = std::map<std::uint32_t, std::int32_t>;
using Communities = std::map<std::uint32_t, std::vector<std::uint32_t>>;

constexpr std::uint32_t kMinCoreDegree = 3;

// Greedy cliques grown around high-degree nodes, keyed by the partner node.
Cores rough_cores(const Adjacency& adjacency, std::uint32_t min_core_degree = kMinCoreDegree);

// Starting labels: shared core labels (1/k each), otherwise a fresh own label.
LabelTable initial_labels(const Adjacency& adjacency, const Cores& cores);

// One node's new label map from the previous table: sum, drop weak, rescale.
LabelMap propagate(const Adjacency& adjacency, const LabelTable& labels, std::uint32_t v, double p);

// Rescales a map so that its coefficients sum to 1 (no-op when empty).
void normalize(LabelMap& map);

struct LoopResult {
  LabelTable final_labels;  // the table of the last iteration (new_labels)
  std::int64_t iterations = 0;
};

// Iterates propagation from `start` until the convergence test stops it.
LoopResult run_loop(const Adjacency& adjacency, const LabelTable& start, double p);

// Communities from the final labels, with contained communities removed.
Communities remove_subs(const LabelTable& new_labels);

// Replaces every community that is not connected within itself by its pieces,
// under new labels counted up from the node count.
Communities split_disconnected(const Adjacency& adjacency, const Communities& coms);

}  // namespace literal_model
