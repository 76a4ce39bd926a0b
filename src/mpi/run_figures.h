// Figures of a distributed run for the benchmarks, written only when the
// environment names a file for them (VANSO_MPI_FIGURES=PATH: each rank
// writes PATH.RANK), so that a run's own output never changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mpi/distributed_cores.h"

// What a phase held: the peak resident set while it ran and the resident
// set when it ended, in kB.
struct PhaseMemory {
  std::string phase;
  std::uint64_t peak_kb = 0, end_kb = 0;
};

struct RunFigures {
  int rank = 0;
  double read_s = 0, cores_s = 0, propagation_s = 0, finish_s = 0;
  CoreFigures cores;
  std::uint64_t cores_bytes = 0, finish_bytes = 0;
  std::vector<std::uint64_t> bytes_per_iteration;
  std::vector<PhaseMemory> memory;
  std::uint64_t peak_after_reading_kb = 0;
  std::uint64_t ghosts = 0;  // nodes of other ranks this rank holds copies of

  // Ends `phase`: notes its peak and what it leaves, then forgets the peak so
  // that the next phase's is its own (the first call, after reading, also
  // gives back to the system what the reader freed). Only when asked for.
  void end_phase(const char* phase);
};
void write_figures_if_asked(const RunFigures& figures);
