// The rough cores of the one-process scan, with every rank growing its own
// seeds at once, in rounds of reservations.
//
// What a seed reads of the marks: whether it is used itself, and which of
// its unused neighbours of degree 3 or more is its partner (the largest
// degree, smallest id). Its candidates and their growth read the lists
// alone. What it marks: its core, all of it the seed and its neighbours of
// degree 3 or more. Marking a neighbour that is not the partner leaves the
// partner as it was; marking a used node changes nothing.
//
// A round takes the seeds still pending, in scan order, down to a bound
// that keeps each rank's share at `seeds_per_round`: a prefix of what is
// left of the scan. Every pending seed of the round claims itself and its
// unused neighbours of degree 3 or more, the earliest in scan order first.
// A seed whose core's unused members it claims first comes out as in the
// scan: no earlier pending seed can mark the seed or its partner (both are
// members), and it marks nothing an earlier pending seed could read, now or
// once its partner moves on. Those seeds commit; the others try again in the
// next round. The earliest pending seed always commits. A seed none of
// whose neighbours can still be a partner is settled at once.
#pragma once

#include <cstddef>
#include <vector>

#include "mpi/distributed_cores.h"

// to_members[r] gets the memberships of rank r's nodes, to_key_owners[r] the
// keys of the cores found here that rank r owns.
CoreFigures rough_cores_by_rounds(const DistributedGraph& graph, const GhostLayout& layout, std::size_t seeds_per_round,
                                  std::vector<std::vector<CoreMembership>>& to_members,
                                  std::vector<std::vector<Label>>& to_key_owners);
