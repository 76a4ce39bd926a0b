// What the MPI test programs share: a rank's number, one temporary folder
// for all ranks, made by rank 0 (which keeps it alive and removes it at the
// end) and named to the others, and a generated graph read through it.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include <mpi.h>

#include "mpi/distributed_graph.h"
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

// Rank 0 writes `text` into the shared folder as graph SEED.txt; then every
// rank reads its share of it.
inline DistributedGraph read_on_all_ranks(const std::string& folder, bool writer, std::uint64_t seed,
                                          const std::string& text, MPI_Comm comm) {
  const std::string file = folder + "/graph" + std::to_string(seed) + ".txt";
  if (writer) std::ofstream(file, std::ios::binary) << text;
  MPI_Barrier(comm);
  return read_distributed(file.c_str(), ReadOptions{}, comm);
}
