#include "mpi/distributed_graph.h"

#include <algorithm>

int DistributedGraph::owner_of(NodeId v) const {
  // The last rank whose range starts at or before v; empty ranges share their
  // start with the next one, so the search skips them.
  const auto after = std::upper_bound(owned_begin.begin(), owned_begin.end() - 1, v);
  return static_cast<int>(after - owned_begin.begin()) - 1;
}
