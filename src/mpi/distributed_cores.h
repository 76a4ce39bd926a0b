// The rough cores of the one-process scan, found over the ranks. The scan
// is greedy in degree order (highest first, larger id first among equals),
// and a seed's core depends only on the marks within two hops. By default
// every rank grows its seeds at once, in rounds (core_rounds.h). Without
// Tuning::core_rounds, and on one rank, the ranks take turns with a token: the holder scans
// its own seeds while they come first in the global order, asking the
// owners of remote partners and candidates which of the candidates are
// their neighbours, and tells every rank the nodes it marked before passing
// the token on to the rank whose seed comes next.
#pragma once

#include <vector>

#include "mpi/distributed_graph.h"
#include "mpi/distributed_run.h"  // CoreMembership
#include "mpi/ghost_layout.h"
#include "tuning.h"

struct CoreFigures {
  std::uint64_t token_passes = 0, questions = 0;  // this rank's, with the token
  std::uint64_t rounds = 0, seeds_asked = 0;      // by rounds: seeds asked about, again where held back
};

// Each rank gets its nodes' memberships and the core keys it owns.
CoreFigures distributed_rough_cores(const DistributedGraph& graph, const GhostLayout& layout, const Tuning& tuning,
                                    std::vector<CoreMembership>& memberships, std::vector<Label>& owned_keys);
