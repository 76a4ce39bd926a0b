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
#include "input_stream.h"
#include "membership_coefficients.h"
#include "membership_layouts.h"
#include "progress.h"
#include "run_record.h"
#include "thread_limit.h"
#include "vanso_unweighted.h"

const char* inputfile = nullptr;
const char* n2c_outputfile = nullptr;
const char* c2n_outputfile = nullptr;
const char* record_outputfile = nullptr;
const char* soft_outputfile = nullptr;
const char* gexf_outputfile = nullptr;
const char* graphml_outputfile = nullptr;
const char* comment_chars = nullptr;
double para_p = 0.7;
int thread_count = 0;
ProgressSetting progress_setting = ProgressSetting::automatic;
bool quiet = false;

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

// A whole number from 1 up, in decimal digits only.
bool parse_thread_count(const char* word, int& value) {
  if (*word < '1' || *word > '9') return false;
  long long parsed = 0;
  for (const char* c = word; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    parsed = parsed * 10 + (*c - '0');
    if (parsed > std::numeric_limits<int>::max()) return false;
  }
  value = static_cast<int>(parsed);
  return true;
}

void write_help() {
  std::cout <<
      "usage: vanso -i EDGES [-p P] [-on2c FILE] [-oc2n FILE] [-osoft FILE]\n"
      "             [-ogexf FILE] [-ographml FILE] [-orecord FILE] [-comment CHARS]\n"
      "             [-t N] [-progress on|off] [-q]\n"
      "Finds overlapping communities in an undirected graph given as an edge list.\n"
      "\n"
      "  -i EDGES             the edge list: one edge per line, two node names\n"
      "                       separated by a comma or by blanks and tabs; gzip and\n"
      "                       zstd files are decompressed (EDGES - is standard input)\n"
      "  -p P                 keep a label whose summed coefficient is at least P\n"
      "                       times the strongest one (default 0.7)\n"
      "  -on2c FILE           write each node's communities: its name, then labels\n"
      "  -oc2n FILE           write each community's members, one community a line\n"
      "  -osoft FILE          write soft memberships: a line per community and member,\n"
      "                       label, belonging coefficient and name, tab-separated\n"
      "  -ogexf FILE          write the graph with each node's communities as GEXF\n"
      "  -ographml FILE       write the same as GraphML\n"
      "  -orecord FILE        write the run's record: its figures as JSON\n"
      "                       (FILE - is standard output; the console lines then go\n"
      "                       to standard error)\n"
      "  -comment CHARS       skip the lines that start with one of CHARS, such as\n"
      "                       -comment '#%' for the header lines of downloaded graphs\n"
      "  -t N, -threads N     use N threads (default: OMP_NUM_THREADS, else every core)\n"
      "  -progress on|off     a status line on standard error (default: on when\n"
      "                       standard error is a terminal)\n"
      "  -q                   no console lines on standard output\n"
      "  -h, -help, --help    this text\n"
      "  -version, --version  the version and the libraries it was built with\n"
      "\n"
      "-q, -h and -version take no value; every other option takes one value\n"
      "word, and the last occurrence wins. Exit status: 0 done, 1 an input, data,\n"
      "output or memory error, 2 a usage error.\n"
            << std::flush;
}

#if defined(__clang__)
constexpr const char* kCompiler = "clang";
#else
constexpr const char* kCompiler = "g++";
#endif

void write_version() {
  std::cout << "vanso " << VANSO_VERSION << '\n'
            << "built with: " << kCompiler << ' ' << __VERSION__ << ", OpenMP " << _OPENMP << ", "
            << decompression_libraries() << '\n'
            << std::flush;
}

}  // namespace

void parse_args(int argc, char** argv) {
  if (argc <= 1) fail_usage("");
  for (int i = 1; i < argc;) {
    const std::string option = argv[i];
    if (option == "-h" || option == "-help" || option == "--help") {
      write_help();
      std::exit(kExitSuccess);
    }
    if (option == "-version" || option == "--version") {
      write_version();
      std::exit(kExitSuccess);
    }
    if (option == "-q") {
      quiet = true;
      ++i;
      continue;
    }
    const char** path = option == "-i"      ? &inputfile
                        : option == "-on2c" ? &n2c_outputfile
                        : option == "-oc2n" ? &c2n_outputfile
                        : option == "-orecord" ? &record_outputfile
                        : option == "-comment" ? &comment_chars
                        : option == "-osoft" ? &soft_outputfile
                        : option == "-ogexf" ? &gexf_outputfile
                        : option == "-ographml" ? &graphml_outputfile
                                            : nullptr;
    const bool is_threads = option == "-t" || option == "-threads";
    if (path == nullptr && option != "-p" && !is_threads && option != "-progress") {
      fail_usage("error parameter!");
    }
    if (i + 1 >= argc) fail_usage("missing value for " + option);
    const char* value = argv[i + 1];
    i += 2;
    bool valid = true;
    if (path) {
      *path = value;
    } else if (option == "-p") {
      valid = parse_threshold(value, para_p);
    } else if (is_threads) {
      valid = parse_thread_count(value, thread_count);
    } else if (std::strcmp(value, "on") == 0 || std::strcmp(value, "off") == 0) {
      progress_setting = value[1] == 'n' ? ProgressSetting::on : ProgressSetting::off;
    } else {
      valid = false;
    }
    if (!valid) fail_usage("invalid value for " + option + ": " + value);
  }
  if (inputfile == nullptr) fail_usage("");
}

namespace {

bool is_standard_output(const char* path) { return path != nullptr && std::strcmp(path, "-") == 0; }

// "-" as an output names standard output, which /dev/stdout already writes to.
const char* output_path(const char* path) { return is_standard_output(path) ? "/dev/stdout" : path; }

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

bool any_output_is_standard_output() {
  for (const char* path : {n2c_outputfile, c2n_outputfile, record_outputfile, soft_outputfile, gexf_outputfile,
                           graphml_outputfile}) {
    if (is_standard_output(path)) return true;
  }
  return false;
}

// The blank-separated layouts split a name at its blanks; only the others
// keep such a name whole.
void warn_of_names_with_blanks(const NameTable& names) {
  if (!n2c_outputfile && !c2n_outputfile) return;
  for (std::size_t v = 0; v < names.size(); ++v) {
    if (names[static_cast<NodeId>(v)].find_first_of(" \t") == std::string_view::npos) continue;
    report_error_line(
        "!!!Data warning, a node name holds a blank or tab, so the n2c and c2n files cannot be read back "
        "unambiguously; -osoft, -ogexf and -ographml write layouts that can");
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
      case FileStatus::cannot_open: report_error_line("Cannot open file " + path + "."), written = false; break;
      case FileStatus::cannot_write: report_error_line("Cannot write file " + path + "."), written = false; break;
    }
  }
  return written;
}

int run_job(RunRecorder& record, int argc, char** argv) {
  // A result on standard output keeps that stream pure data.
  std::ostream* const console = quiet ? nullptr : any_output_is_standard_output() ? &std::cerr : &std::cout;
  Progress progress(progress_setting == ProgressSetting::on ||
                    (progress_setting == ProgressSetting::automatic && ::isatty(STDERR_FILENO)));
  set_run_phase("reading");
  record.phase("reading");
  ReadOptions read_options;
  if (comment_chars) read_options.comment_chars = comment_chars;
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
