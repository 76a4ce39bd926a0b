// Neighbour lists moved into another node order while held about once: the
// lists are the largest part of a graph, and a copy beside them would set the
// run's peak (the tail order renumbers them in the middle of the run).
#pragma once

#include <vector>

#include "graph_unweighted.h"
#include "types.h"

// adj's lists renumbered by `number`, list j becoming that of from[j], each
// in its own order. The old lists are read in their order into pieces, one
// per range of new places, and given back as they are read; each piece is
// then copied to its places and given back.
void renumber_lists(Adjacency& adj, const std::vector<NodeId>& from, const std::vector<NodeId>& number);
