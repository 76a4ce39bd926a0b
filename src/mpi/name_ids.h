// Global node ids for every rank's local names, the ids the one-process
// reader gives: in order of first appearance over the whole input. Each name
// goes to the rank its hash picks, which finds the line it first stands on
// among all ranks; the ranks holding such first appearances number them in
// the order of their segments, and the hash owners pass the ids back to
// every rank that asked.
#pragma once

#include <cstdint>
#include <vector>

#include <mpi.h>

#include "mpi/input_share.h"
#include "mpi/local_read.h"

struct NameIds {
  std::vector<NodeId> global;  // by local id
  std::vector<bool> first_here;  // by local id: this rank holds the name's first appearance
  std::uint64_t node_count = 0;   // all ranks'
  // When there are more names than `most_ids`: the line of the first name
  // past them, where the one-process reader stops; kNoLine otherwise.
  std::uint64_t too_many_line = kNoLine;
};

// Collective. When too_many_line is set, `global` stays empty.
NameIds number_names(MPI_Comm comm, const LocalRead& read, const std::vector<Segment>& segments,
                     std::uint64_t most_ids);

// The rank that numbers a name's first appearance... the hash owner of a name.
int name_owner(std::uint64_t hash, int ranks);
