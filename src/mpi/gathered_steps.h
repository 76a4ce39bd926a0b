// Stand-ins for the steps not yet spread over the ranks: the graph is
// gathered on rank 0, which runs the one-process code and hands back what
// each rank needs. Rank 0 holds the whole graph while they run.
#pragma once

#include <vector>

#include "community_map.h"
#include "label_table.h"
#include "mpi/distributed_graph.h"
#include "mpi/distributed_run.h"

// The rough cores: each rank gets its nodes' memberships and the keys it owns.
void rough_cores_on_first_rank(const DistributedGraph& graph, std::vector<CoreMembership>& memberships,
                               std::vector<Label>& owned_keys);

// Removal, splitting and writing from the ranks' final labels; true on every
// rank when every output was written (rank 0 reports what failed).
struct OutputPaths {
  const char* n2c = nullptr;
  const char* c2n = nullptr;
};
bool finish_on_first_rank(const DistributedGraph& graph, const LabelTable& final_labels, const OutputPaths& paths);
