// What the MPI test programs share: a rank's number, and one temporary
// folder for all ranks, made by rank 0 (which keeps it alive and removes it
// at the end) and named to the others.
#pragma once

#include <memory>
#include <string>

#include <mpi.h>

#include "test_files.h"

inline int rank_of(MPI_Comm comm) {
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  return rank;
}

// Rank 0's folder is held in `owned`; every rank gets its path.
inline std::string shared_folder(MPI_Comm comm, std::unique_ptr<TempDir>& owned) {
  if (rank_of(comm) == 0) owned = std::make_unique<TempDir>();
  std::string path = owned ? owned->path() : std::string();
  path.resize(4096, '\0');
  MPI_Bcast(path.data(), 4096, MPI_CHAR, 0, comm);
  path.resize(path.find('\0'));
  return path;
}
