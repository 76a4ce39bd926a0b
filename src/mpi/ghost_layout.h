// One rank's view for the propagation: its owned nodes first (local index i
// is global id first_owned + i), then ghost copies of the neighbours other
// ranks own, ascending by global id and so grouped by owner. The neighbour
// lists are kept in their global order with local indices, so every sum runs
// in the order one process adds it.
#pragma once

#include <cstdint>
#include <vector>

#include "mpi/distributed_graph.h"
#include "paged_vector.h"

struct GhostLayout {
  std::size_t owned = 0;
  std::vector<NodeId> ghosts;               // global ids, ascending
  std::vector<std::uint64_t> ghosts_from;   // per rank, where its nodes start in `ghosts`; ranks + 1
  // graph.targets in local indices; in the engine's local view while the
  // propagation runs (DistributedRun), here before and after.
  UnsetPagedVector<NodeId> local_targets;
  // Per rank, the owned nodes (local indices, ascending) it holds as ghosts:
  // exactly that rank's ghosts from here, in the same order.
  std::vector<std::vector<std::uint32_t>> send_nodes;

  std::size_t local_count() const { return owned + ghosts.size(); }
};

GhostLayout build_ghost_layout(const DistributedGraph& graph);
