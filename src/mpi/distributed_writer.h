// Writing the result files of a distributed run as one process writes them:
// every rank formats its part (its nodes' lines for "n2c", its communities'
// lines for "c2n") and rank 0 writes the parts in rank order into the file,
// which is replaced atomically, so no partial file is left on failure.
#pragma once

#include "community_map.h"
#include "mpi/distributed_graph.h"

// Writes the layouts asked for (null: not asked), "n2c" first; true on
// every rank when all were written. Rank 0 reports what failed.
bool write_results(const DistributedGraph& graph, const CommunityMap& owned, const char* n2c_path,
                   const char* c2n_path);
