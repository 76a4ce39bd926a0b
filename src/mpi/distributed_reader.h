// The distributed reader's core, free of process exits so tests can drive
// it: read_distributed (distributed_graph.h) is this, then the message and
// the exit when reading failed.
#pragma once

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include <mpi.h>

#include "graph_unweighted.h"
#include "mpi/distributed_graph.h"
#include "mpi/input_share.h"

struct DistributedRead {
  DistributedGraph graph;  // when reading succeeded
  bool failed = false;     // on every rank alike
  std::string message;     // rank 0, when it failed: the one-process message, without its final newline
};

struct DistributedReadTuning {
  ShareTuning share;
  // Names beyond this many are an error, as node ids are 32-bit; tests
  // lower it to reach that error with a few names.
  std::uint64_t most_ids = std::numeric_limits<NodeId>::max();
  // Names that are canonical numbers found by their value, not a hash of
  // their bytes (as the one-process reader's ReadTuning::numeric_names).
  bool numeric_names = true;
};

// Collective. The warnings go to `warnings` on rank 0 (as the one-process
// reader writes them), nowhere on the others.
DistributedRead read_distributed_outcome(const char* path, const ReadOptions& options, MPI_Comm comm,
                                         std::ostream& warnings, const DistributedReadTuning& tuning = {});
