// One rank's share of the graph: the nodes it owns, their neighbour lists
// (global ids, ascending, as the one-process reader builds them) and names.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <mpi.h>
#include "graph_unweighted.h"  // ReadOptions
#include "types.h"   // NodeId

struct DistributedGraph {
  MPI_Comm comm = MPI_COMM_WORLD;
  int rank = 0, ranks = 1;
  std::uint64_t node_count = 0;   // all ranks'
  std::uint64_t edge_count = 0;   // all ranks', as the one-process reader counts
  // Rank r owns the ids [owned_begin[r], owned_begin[r + 1]); size ranks + 1,
  // the same on every rank. Contiguous ranges balanced by neighbour entries.
  std::vector<NodeId> owned_begin;
  // Owned node i = owned_begin[rank] + i has neighbours targets[offsets[i] .. offsets[i+1]).
  std::vector<std::uint64_t> offsets{0};
  std::vector<NodeId> targets;
  // Owned node i's name, as written in the result files.
  std::vector<std::string> names;

  NodeId first_owned() const { return owned_begin[rank]; }
  NodeId end_owned() const { return owned_begin[rank + 1]; }
  int owner_of(NodeId v) const;   // binary search in owned_begin
};

// Reads `path` as `vanso -i path` does (same options), every rank its own
// byte range; on any input error every rank prints nothing but rank 0, which
// prints the one-process message, and all return/exit with status 1.
DistributedGraph read_distributed(const char* path, const ReadOptions& options, MPI_Comm comm);
