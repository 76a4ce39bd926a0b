// From numbered local edges to each rank's own nodes: contiguous id ranges
// balanced by neighbour entries, the entries sent to the owners of their
// ends, and there cut into sorted, duplicate-free lists; names go to the
// owners of their ids.
#pragma once

#include <cstdint>
#include <vector>

#include <mpi.h>

#include "mpi/distributed_graph.h"
#include "mpi/local_read.h"
#include "mpi/name_ids.h"

// The ranks' id ranges and this rank's nodes' neighbour entries as read
// (repeats counted): rank r starts at the first id before which the ids hold
// at least r / ranks of all entries.
struct Ownership {
  std::vector<NodeId> owned_begin;
  std::vector<std::uint64_t> entries;  // by owned node
};
Ownership balanced_ownership(MPI_Comm comm, const LocalRead& read, const NameIds& ids);

// Fills offsets, targets and edge_count from the local edges, which it frees.
// The edges go out in rounds, so that only a part of them is in flight.
void build_owned_lists(MPI_Comm comm, LocalRead& read, const NameIds& ids, const Ownership& ownership,
                       DistributedGraph& graph);

// Fills names: every first appearance's name, sent to its owner.
void gather_owned_names(MPI_Comm comm, const LocalRead& read, const NameIds& ids, DistributedGraph& graph);
