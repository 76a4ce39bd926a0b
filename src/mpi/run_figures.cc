/*
 * Keeps memory figures per phase and writes a run's figures, only when VANSO_MPI_FIGURES is set.
 * end_phase reads the peak and the resident set from /proc/self/status, then resets the peak so
 * that each later phase reports its own. write_figures_if_asked writes one "name value" line per
 * figure to PATH.RANK.
 */
#include "mpi/run_figures.h"

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

bool asked() { return std::getenv("VANSO_MPI_FIGURES") != nullptr; }

// A figure in kB from /proc/self/status (VmHWM, VmRSS).
std::uint64_t status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    // Matches only a line that starts with "VmHWM:"; strtoull skips the spaces and stops before "
    // kB".
    if (line.rfind(prefix, 0) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
  }
  // 0 when the field is missing or the file cannot be read.
  return 0;
}

}  // namespace

void RunFigures::end_phase(const char* phase) {
  if (!asked()) return;
  // The first phase ended is the reading one, while memory is still empty.
  const bool reading = memory.empty();
  PhaseMemory m{phase, status_kb("VmHWM"), 0};
  if (reading) ::malloc_trim(0);  // what the reader freed leaves the process
  // Read after the trim, so the end figure shows what was given back.
  m.end_kb = status_kb("VmRSS");
  if (!reading && m.peak_kb > peak_after_reading_kb) peak_after_reading_kb = m.peak_kb;
  memory.push_back(m);
  // Writing 5 resets the kernel's peak (VmHWM) to the current resident set.
  std::ofstream("/proc/self/clear_refs") << "5\n";
}

void write_figures_if_asked(const RunFigures& figures) {
  const char* path = std::getenv("VANSO_MPI_FIGURES");
  if (!path) return;
  std::ofstream out(std::string(path) + "." + std::to_string(figures.rank));
  out << "rank " << figures.rank << "\nghosts " << figures.ghosts << "\npeak_after_reading_kb " << figures.peak_after_reading_kb << "\nread_s "
      << figures.read_s << "\ncores_s " << figures.cores_s << "\npropagation_s " << figures.propagation_s
      << "\nfinish_s " << figures.finish_s << "\ntoken_turns " << figures.cores.token_passes << "\nquestions "
      << figures.cores.questions << "\ncore_rounds " << figures.cores.rounds << "\nseeds_asked "
      << figures.cores.seeds_asked << "\ncores_bytes " << figures.cores_bytes << "\nfinish_bytes "
      << figures.finish_bytes << "\nbytes_per_iteration";
  for (std::uint64_t b : figures.bytes_per_iteration) out << ' ' << b;
  out << "\nphase_memory_kb";  // phase:peak:end
  for (const PhaseMemory& m : figures.memory) out << ' ' << m.phase << ':' << m.peak_kb << ':' << m.end_kb;
  out << '\n';
}
