// The program's entry: parse the command line, read the graph, report its
// size, detect communities, write the requested layouts, report "Done.".
#include "main_vanso_unweighted.h"

#include <omp.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "failure.h"
#include "graph_unweighted.h"
#include "heap_policy.h"
#include "input_stream.h"
#include "membership_coefficients.h"
#include "membership_layouts.h"
#include "messages.h"
#include "progress.h"
#include "run_record.h"
#include "thread_limit.h"
#include "vanso_unweighted.h"

namespace {

// The command line and settings, as the run's record repeats them.
RecordedSettings recorded_settings(int argc, char** argv) {
  RecordedSettings settings;
  settings.command.assign(argv, argv + argc);
  settings.version = VANSO_VERSION;
  settings.input = inputfile;
  settings.comment = comment_chars;
  settings.n2c = n2c_outputfile;
  settings.c2n = c2n_outputfile;
  settings.p = para_p;
  settings.threads = omp_get_max_threads();
  return settings;
}

// The blank-separated layouts split a name at its blanks; only the others
// keep such a name whole.
void warn_of_names_with_blanks(const NameTable& names) {
  if (!n2c_outputfile && !c2n_outputfile) return;
  for (std::size_t v = 0; v < names.size(); ++v) {
    if (names[static_cast<NodeId>(v)].find_first_of(" \t") == std::string_view::npos) continue;
    report_error_line(messages::names_with_blanks_warning());
    return;
  }
}

// The layouts written with belonging coefficients; false when one failed.
bool write_membership_outputs(const Algorithm& algorithm) {
  const struct {
    const char* path;
    MembershipLayout layout;
  } outputs[] = {{soft_outputfile, MembershipLayout::soft},
                 {gexf_outputfile, MembershipLayout::gexf},
                 {graphml_outputfile, MembershipLayout::graphml}};
  if (!soft_outputfile && !gexf_outputfile && !graphml_outputfile) return true;
  const std::vector<double> coefficients = membership_coefficients(algorithm);
  const MembershipResult result{algorithm.coms, coefficients, algorithm.graph->id_to_name,
                                algorithm.graph->adjacency};
  bool written = true;
  for (const auto& output : outputs) {
    if (!output.path) continue;
    const std::string path = output_path(output.path);
    switch (write_membership_file(path, output.layout, result)) {
      case FileStatus::ok: break;
      case FileStatus::cannot_open:
        report_error_line(messages::cannot_open_file(path, unwritable_reason(path))), written = false;
        break;
      case FileStatus::cannot_write: report_error_line(messages::cannot_write_file(path, {})), written = false; break;
    }
  }
  return written;
}

int run_job(RunRecorder& record, int argc, char** argv) {
  // A result on standard output keeps that stream pure data.
  std::ostream* const console = quiet ? nullptr : any_output_is_standard_output() ? &std::cerr : &std::cout;
  Progress progress(progress_setting == ProgressSetting::on ||
                    (progress_setting == ProgressSetting::automatic && ::isatty(STDERR_FILENO)));
  if (!check_outputs()) std::exit(kExitFailure);
  set_run_phase("reading");
  record.phase("reading");
  ReadOptions read_options;
  if (comment_chars) read_options.comment_chars = comment_chars;
  read_options.two_fields = two_fields;
  read_options.header_lines = header_lines;
  read_options.progress = &progress;
  // Both live until the process ends; unique_ptr only makes that explicit.
  const auto graph = std::make_unique<Graph>(inputfile, false, read_options);
  clear_status_line();
  if (console) {
    *console << "number of nodes: " << graph->adjacency.size() << '\n' << std::flush;
    *console << "number of edges: " << graph->edge_count << '\n' << std::flush;
  }

  set_run_phase("detection");
  const auto algorithm = std::make_unique<Algorithm>(graph.get());
  algorithm->report = console;
  algorithm->progress = &progress;
  algorithm->setp(para_p);
  record.phase("seeding");
  record.follow(*algorithm);
  algorithm->execute_vanso();

  // Both outputs are attempted even when the first fails. A result may go to
  // the terminal the status line is on.
  set_run_phase("writing");
  record.phase("writing");
  progress.clear();
  warn_of_names_with_blanks(graph->id_to_name);
  bool written = true;
  if (n2c_outputfile) written = algorithm->saveResult(output_path(n2c_outputfile), "n2c") && written;
  if (c2n_outputfile) written = algorithm->saveResult(output_path(c2n_outputfile), "c2n") && written;
  written = write_membership_outputs(*algorithm) && written;
  if (!written) return kExitFailure;
  if (!record.finish(recorded_settings(argc, argv), *graph, *algorithm)) return kExitFailure;

  if (console) *console << "Done." << '\n' << std::flush;
  return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  give_large_blocks_back();
  // No half-written result and no temporary file may survive a failed
  // allocation.
  install_out_of_memory_handler(discard_temporary_file);
  parse_args(argc, argv);
  if (thread_count > 0) omp_set_num_threads(thread_count);
  use_only_threads_that_can_start();
  RunRecorder record(output_path(record_outputfile));
  try {
    return run_job(record, argc, argv);
  } catch (const std::bad_alloc&) {
    // A size no allocation can meet (bad_array_new_length) skips the handler.
    fail_out_of_memory();
  } catch (const std::length_error&) {
    // So does an array longer than its type allows.
    fail_out_of_memory();
  }
}
