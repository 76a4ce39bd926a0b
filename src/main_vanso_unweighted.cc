// The program's entry: parse the command line, read the graph, report its
// size, detect communities, write the requested layouts, report "Done.".
#include "main_vanso_unweighted.h"

#include <omp.h>
#include <pthread.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "failure.h"
#include "graph_unweighted.h"
#include "result_writer.h"
#include "vanso_unweighted.h"

const char* inputfile = nullptr;
const char* n2c_outputfile = nullptr;
const char* c2n_outputfile = nullptr;
double para_p = 0.7;

namespace {

// A finite number written in full: strtod must consume the whole word.
bool parse_threshold(const char* word, double& value) {
  if (*word == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(word, &end);
  if (*end != '\0' || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

void* do_nothing(void*) { return nullptr; }

// The thread library ends the process when it cannot start a thread it was
// asked for (under a tight process limit, say). See first how many can start
// and ask for no more, so the run completes on fewer threads instead.
void use_only_threads_that_can_start() {
  const int wanted = omp_get_max_threads();
  std::vector<pthread_t> started;
  for (int i = 1; i < wanted; ++i) {
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, do_nothing, nullptr) != 0) break;
    started.push_back(thread);
  }
  for (pthread_t thread : started) ::pthread_join(thread, nullptr);
  const int available = static_cast<int>(started.size()) + 1;
  if (available < wanted) omp_set_num_threads(available);
}

}  // namespace

void parse_args(int argc, char** argv) {
  if (argc <= 1) fail_usage("");
  for (int i = 1; i < argc; i += 2) {
    const char* option = argv[i];
    const char** setting = nullptr;
    const bool is_p = std::strcmp(option, "-p") == 0;
    if (std::strcmp(option, "-i") == 0) {
      setting = &inputfile;
    } else if (std::strcmp(option, "-on2c") == 0) {
      setting = &n2c_outputfile;
    } else if (std::strcmp(option, "-oc2n") == 0) {
      setting = &c2n_outputfile;
    } else if (!is_p) {
      fail_usage("error parameter!");
    }
    if (i + 1 >= argc) fail_usage(std::string("missing value for ") + option);
    const char* value = argv[i + 1];
    if (setting) {
      *setting = value;
    } else if (!parse_threshold(value, para_p)) {
      fail_usage(std::string("invalid value for -p: ") + value);
    }
  }
  if (inputfile == nullptr) fail_usage("");
}

namespace {

int run_job() {
  set_run_phase("reading");
  // Both live until the process ends; unique_ptr only makes that explicit.
  const auto graph = std::make_unique<Graph>(inputfile, false);
  std::cout << "number of nodes: " << graph->adjacency.size() << '\n' << std::flush;
  std::cout << "number of edges: " << graph->edge_count << '\n' << std::flush;

  set_run_phase("detection");
  const auto algorithm = std::make_unique<Algorithm>(graph.get());
  algorithm->setp(para_p);
  algorithm->execute_vanso();

  // Both outputs are attempted even when the first fails.
  set_run_phase("writing");
  bool written = true;
  if (n2c_outputfile) written = algorithm->saveResult(n2c_outputfile, "n2c") && written;
  if (c2n_outputfile) written = algorithm->saveResult(c2n_outputfile, "c2n") && written;
  if (!written) return kExitFailure;

  std::cout << "Done." << '\n' << std::flush;
  return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // No half-written result and no temporary file may survive a failed
  // allocation.
  install_out_of_memory_handler(discard_temporary_result);
  parse_args(argc, argv);
  use_only_threads_that_can_start();
  try {
    return run_job();
  } catch (const std::bad_alloc&) {
    // A size no allocation can meet (bad_array_new_length) skips the handler.
    fail_out_of_memory();
  } catch (const std::length_error&) {
    // So does an array longer than its type allows.
    fail_out_of_memory();
  }
}
