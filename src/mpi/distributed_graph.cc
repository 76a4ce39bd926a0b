// What every reader of the distributed graph shares: finding a node's owner.
#include "mpi/distributed_graph.h"

#include <algorithm>

int DistributedGraph::owner_of(NodeId v) const {
  // The last rank whose range starts at or before v; empty ranges before it
  // share its start and are skipped by upper_bound.
  const auto after = std::upper_bound(owned_begin.begin(), owned_begin.end() - 1, v);
  return static_cast<int>(after - owned_begin.begin()) - 1;
}
