// Figures of a distributed run for the benchmarks, written only when the
// environment names a file for them (VANSO_MPI_FIGURES=PATH: each rank
// writes PATH.RANK), so that a run's own output never changes.
#pragma once

#include <cstdint>
#include <vector>

#include "mpi/distributed_cores.h"

// Forgets the peak memory so far, so that the peak written later is the
// engine's alone, without the reader's.
void restart_peak_memory();

struct RunFigures {
  int rank = 0;
  double read_s = 0, cores_s = 0, propagation_s = 0, finish_s = 0;
  CoreFigures cores;
  std::uint64_t cores_bytes = 0, finish_bytes = 0;
  std::vector<std::uint64_t> bytes_per_iteration;
};
void write_figures_if_asked(const RunFigures& figures);
