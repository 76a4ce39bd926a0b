// The steps after the loop, spread over the ranks by label: the owner of a
// label (the owner of the node id it is) gathers its community's members,
// decides whether it is contained in another, and splits it when its members
// are not connected, numbering the pieces as one process numbers them.
#pragma once

#include "community_map.h"
#include "label_table.h"
#include "mpi/distributed_graph.h"
#include "mpi/ghost_layout.h"

// The communities this rank owns, ascending by label: the kept connected
// ones (labels it owns), then the pieces of its split ones (labels from
// node_count up, this rank's after those of the ranks before it).
// `table` holds the final runs of the owned nodes, then of the ghosts.
CommunityMap owned_communities(const DistributedGraph& graph, const GhostLayout& layout, const LabelTable& table);
