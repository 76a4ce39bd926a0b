// The worked examples of each detection step, one table per step. The
// engine's tests and the literal model's tests both go through every row, so
// an example added here holds both to it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "random_graphs.h"

namespace worked_examples {

using LabelMap = std::map<std::uint32_t, double>;                    // label -> belonging coefficient
using LabelTable = std::vector<LabelMap>;                            // one map per node id
using Members = std::map<std::uint32_t, std::vector<std::uint32_t>>;  // label -> members in stored order

struct CoreExample {
  const char* name;
  EdgeListGraph graph;
  Members cores;  // keyed by the partner node, members ascending
};

struct InitExample {
  const char* name;
  EdgeListGraph graph;
  LabelTable labels;
};

// Node 0 is joined to nodes 1, 2, ..., which carry `neighbours`; node 0's own
// map, whatever it holds, takes no part.
struct StepExample {
  const char* name;
  double p;
  std::vector<LabelMap> neighbours;
  LabelMap expected;
};

// A whole run: the loop's iterations and last table, then the communities.
struct RunExample {
  const char* name;
  EdgeListGraph graph;
  double p;
  std::int64_t iterations;
  LabelTable final_labels;
  Members coms;
};

// The labels each node carries in the final table (coefficients play no part).
struct RemovalExample {
  const char* name;
  std::vector<std::vector<std::uint32_t>> labels_per_node;
  Members coms;
};

struct SplitExample {
  const char* name;
  EdgeListGraph graph;
  Members before;
  Members after;
};

const std::vector<CoreExample>& rough_core_examples();
const std::vector<InitExample>& initialisation_examples();
const std::vector<StepExample>& step_examples();
const std::vector<RunExample>& run_examples();
const std::vector<RemovalExample>& removal_examples();
const std::vector<SplitExample>& split_examples();

}  // namespace worked_examples
