#include "mpi/run_figures.h"

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>

void restart_peak_memory() {
  if (!std::getenv("VANSO_MPI_FIGURES")) return;
  ::malloc_trim(0);  // what the reader freed leaves the process, so it no longer counts
  std::ofstream("/proc/self/clear_refs") << "5\n";
}

namespace {

// VmHWM from /proc/self/status, in kB.
std::string peak_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  }
  return "?";
}

}  // namespace

void write_figures_if_asked(const RunFigures& figures) {
  const char* path = std::getenv("VANSO_MPI_FIGURES");
  if (!path) return;
  std::ofstream out(std::string(path) + "." + std::to_string(figures.rank));
  out << "rank " << figures.rank << "\npeak_after_reading_kb " << peak_kb() << "\nread_s " << figures.read_s
      << "\ncores_s " << figures.cores_s << "\npropagation_s " << figures.propagation_s << "\nfinish_s "
      << figures.finish_s << "\ntoken_turns " << figures.cores.token_passes << "\nquestions "
      << figures.cores.questions << "\ncores_bytes " << figures.cores_bytes << "\nfinish_bytes "
      << figures.finish_bytes << "\nbytes_per_iteration";
  for (std::uint64_t b : figures.bytes_per_iteration) out << ' ' << b;
  out << '\n';
}
