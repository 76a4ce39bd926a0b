// The command line shared by vanso and vanso-mpi: the process-wide settings
// and their parser, with the help and version texts.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "failure.h"
#include "main_vanso_unweighted.h"
#include "messages.h"

const char* inputfile = nullptr;
const char* n2c_outputfile = nullptr;
const char* c2n_outputfile = nullptr;
const char* record_outputfile = nullptr;
const char* soft_outputfile = nullptr;
const char* gexf_outputfile = nullptr;
const char* graphml_outputfile = nullptr;
const char* comment_chars = nullptr;
bool two_fields = false;
std::uint64_t header_lines = 0;
double para_p = 0.7;
int thread_count = 0;
ProgressSetting progress_setting = ProgressSetting::automatic;
bool quiet = false;

namespace {

// A finite number written in full: strtod must consume the whole word.
bool parse_threshold(const char* word, double& value) {
  // An empty word is refused first: strtod would consume nothing and leave `end` on the
  // terminating '\0', so "" would otherwise pass as 0.
  if (*word == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(word, &end);
  // strtod must stop at the terminating '\0', so trailing text such as "0.7x" is refused. isfinite
  // refuses "inf" and "nan", and also an overflowed value such as "1e999", which strtod turns into
  // HUGE_VAL.
  if (*end != '\0' || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

// A whole number from `least` up to `most`, in decimal digits only.
bool parse_whole(const char* word, std::uint64_t least, std::uint64_t most, std::uint64_t& value) {
  // Without this check the digit loop would not run, and an empty word would yield 0.
  if (*word == '\0') return false;
  std::uint64_t parsed = 0;
  for (const char* c = word; *c != '\0'; ++c) {
    // Only digits are accepted, so a sign, blank or decimal point fails; leading zeros such as
    // "007" are accepted.
    if (*c < '0' || *c > '9') return false;
    const unsigned digit = static_cast<unsigned>(*c - '0');
    // Overflow is tested before multiplying: parsed * 10 + digit stays within `most` exactly when
    // parsed <= (most - digit) / 10. With most 2147483647 and parsed 214748364, digit 7 gives
    // 2147483640 / 10 = 214748364 and is accepted (2147483647). Digit 8 gives 214748363 and is
    // refused.
    if (parsed > (most - digit) / 10) return false;
    parsed = parsed * 10 + digit;
  }
  // The lower bound is checked only after the whole word is read. So with least 1, "0" and "000"
  // both fail here.
  if (parsed < least) return false;
  value = parsed;
  return true;
}

bool parse_thread_count(const char* word, int& value) {
  std::uint64_t parsed = 0;
  // A leading '0' is refused outright, so "0" and "08" both fail. The range up to INT_MAX makes
  // the cast below exact, and thread_count stays 0 only when no -t or -threads was given.
  if (*word == '0' || !parse_whole(word, 1, std::numeric_limits<int>::max(), parsed)) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool parse_line_count(const char* word, std::uint64_t& value) {
  // The full 64-bit range with 0 allowed, so -header 0 skips nothing.
  return parse_whole(word, 0, std::numeric_limits<std::uint64_t>::max(), value);
}

void write_help() {
  std::cout << messages::vanso_usage() << "\n" <<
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
      "  -header N            skip the first N lines, such as -header 1 for the\n"
      "                       column names of a CSV file\n"
      "  -twofields           take the first two fields of each line and ignore the\n"
      "                       rest (weights, timestamps, attributes) and the blanks\n"
      "                       at its end; skip blank lines\n"
      "  -t N, -threads N     use N threads (default: OMP_NUM_THREADS, else every core)\n"
      "  -progress on|off     a status line on standard error (default: on when\n"
      "                       standard error is a terminal)\n"
      "  -q                   no console lines on standard output\n"
      "  -h, -help, --help    this text\n"
      "  -version, --version  the version and the libraries it was built with\n"
      "\n"
      "-q, -twofields, -h and -version take no value; every other option takes one\n"
      "value word, and the last occurrence wins. The outputs are checked before\n"
      "the input is read. Exit status: 0 done, 1 an input, data, output or memory\n"
      "error, 2 a usage error.\n"
            << std::flush;
}

void write_version() {
  std::cout << "vanso " << VANSO_VERSION << '\n'
            << messages::built_with() << '\n'
            << std::flush;
}

}  // namespace

namespace {

// An option that takes no value; false when `option` is none.
bool take_flag(const std::string& option) {
  // Help and version exit with success as soon as they are met, so words after them are never
  // examined. "-h -bogus" prints help, but "-bogus -h" is a usage error.
  if (option == "-h" || option == "-help" || option == "--help") {
    write_help();
    std::exit(kExitSuccess);
  }
  if (option == "-version" || option == "--version") {
    write_version();
    std::exit(kExitSuccess);
  }
  // Repeating -q or -twofields only sets the same flag again.
  bool* const flag = option == "-q" ? &quiet : option == "-twofields" ? &two_fields : nullptr;
  if (flag) *flag = true;
  return flag != nullptr;
}

// An option with its value; false when the value is not one it takes.
bool take_value(const std::string& option, const char* value) {
  // The argv pointer itself is stored, not copied. A later occurrence overwrites it, which makes
  // the last one win, and an empty value is accepted here.
  const char** path = option == "-i"         ? &inputfile
                      : option == "-on2c"    ? &n2c_outputfile
                      : option == "-oc2n"    ? &c2n_outputfile
                      : option == "-orecord" ? &record_outputfile
                      : option == "-osoft"   ? &soft_outputfile
                      : option == "-ogexf"   ? &gexf_outputfile
                      : option == "-ographml" ? &graphml_outputfile
                      : option == "-comment" ? &comment_chars
                                             : nullptr;
  if (path) {
    *path = value;
    return true;
  }
  if (option == "-p") return parse_threshold(value, para_p);
  if (option == "-t" || option == "-threads") return parse_thread_count(value, thread_count);
  if (option == "-header") return parse_line_count(value, header_lines);
  // Only -progress reaches this point: parse_args calls take_value only for words that takes_value
  // accepts, and every other such option returned above. Any option listed in takes_value but not
  // matched above would be parsed here as on/off.
  const bool on = std::strcmp(value, "on") == 0;
  if (!on && std::strcmp(value, "off") != 0) return false;
  progress_setting = on ? ProgressSetting::on : ProgressSetting::off;
  return true;
}

bool takes_value(const std::string& option) {
  for (const char* known :
       {"-i", "-on2c", "-oc2n", "-orecord", "-osoft", "-ogexf", "-ographml", "-comment", "-p", "-t", "-threads",
        "-header", "-progress"}) {
    if (option == known) return true;
  }
  return false;
}

}  // namespace

void parse_args(int argc, char** argv) {
  // Running with no arguments at all is a usage error with an empty message.
  if (argc <= 1) fail_usage("");
  for (int i = 1; i < argc;) {
    const std::string option = argv[i];
    if (take_flag(option)) {
      ++i;
      continue;
    }
    // A word that is neither a flag nor a value option is refused, including a bare file name with
    // no option before it.
    if (!takes_value(option)) fail_usage(messages::unknown_word(option));
    if (i + 1 >= argc) fail_usage(messages::missing_value(option));
    // The next word is taken as the value even when it starts with '-', so "-i -" names standard
    // input.
    const char* value = argv[i + 1];
    i += 2;
    if (!take_value(option, value)) fail_usage(messages::invalid_value(option, value));
  }
  // The input is required, and it is checked after the loop, so -i may appear anywhere on the
  // line.
  if (inputfile == nullptr) fail_usage("");
}

bool is_standard_output(const char* path) { return path != nullptr && std::strcmp(path, "-") == 0; }

// "-" as an output names standard output, which /dev/stdout already writes to.
const char* output_path(const char* path) { return is_standard_output(path) ? "/dev/stdout" : path; }

bool any_output_is_standard_output() {
  for (const char* path : {n2c_outputfile, c2n_outputfile, record_outputfile, soft_outputfile, gexf_outputfile,
                           graphml_outputfile}) {
    if (is_standard_output(path)) return true;
  }
  return false;
}

namespace {

// Every output option and its path (null when not given), in writing order.
struct Output {
  const char* option;
  const char* path;
};
// The entries are listed in writing order; the same order is used when the options are named in
// the no-output warning.
std::vector<Output> outputs() {
  return {{"-on2c", n2c_outputfile},       {"-oc2n", c2n_outputfile},   {"-osoft", soft_outputfile},
          {"-ogexf", gexf_outputfile},      {"-ographml", graphml_outputfile}, {"-orecord", record_outputfile}};
}

}  // namespace

// Before any work: each output that cannot be created or replaced is named
// with the message its writing would give, plus why, and the run ends; a
// run with no output at all is told so.
bool check_outputs() {
  bool any = false, all_writable = true;
  std::string options;
  const std::vector<Output> all = outputs();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The list of option names is built from every entry, given or not. With six entries it reads
    // "-on2c FILE, -oc2n FILE, -osoft FILE, -ogexf FILE, -ographml FILE or -orecord FILE".
    options += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + std::string(all[i].option) + " FILE";
    if (!all[i].path) continue;
    any = true;
    // A path of "-" is checked as /dev/stdout, but the message names the path as given.
    const std::string reason = unwritable_reason(output_path(all[i].path));
    if (reason.empty()) continue;
    report_error_line(messages::cannot_open_file(all[i].path, reason));
    all_writable = false;
  }
  // The loop goes on past the first failure, so every unwritable output is reported before the run
  // ends.
  if (!all_writable) return false;
  // Having no output is only a warning: the run still goes ahead.
  if (!any) report_error_line(messages::no_output_warning(options));
  return true;
}
