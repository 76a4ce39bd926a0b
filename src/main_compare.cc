// vanso-compare: reads two covers, prints how they agree as `name value`
// lines or one JSON object. Nothing is printed unless both covers were read.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "cover.h"
#include "cover_agreement.h"
#include "failure.h"
#include "messages.h"

namespace {

// Printed after every usage error on standard error and at the head of the help text.
const char* const kUsage =
    "usage: vanso-compare [-format c2n|n2c] [-format1 c2n|n2c] [-format2 c2n|n2c]\n"
    "                     [-omega] [-json] [-h] [-version] FIRST SECOND";

// Filled only by parse_command_line; files takes every word that is not an option, in order, and
// its count is checked only after all words are read.
struct Settings {
  CoverFormat formats[2] = {CoverFormat::c2n, CoverFormat::c2n};  // FIRST's, SECOND's
  bool omega = false;
  bool json = false;
  std::vector<std::string> files;
};

void write_help() {
  std::cout << kUsage << "\n"
            << "Compares two covers of overlapping communities: FIRST (usually the one found)\n"
               "and SECOND (usually the ground truth). Nodes are matched by name.\n"
               "\n"
               "  -format c2n   one community per line, members separated by blanks or tabs\n"
               "                (the default; SNAP and LFR .cmty files)\n"
               "  -format n2c   one node per line: its name, then its community labels\n"
               "  -format1 L, -format2 L  the layout of FIRST alone, of SECOND alone; a file\n"
               "                that looks like the other layout gets a warning\n"
               "  -omega        also the omega index (visits every pair of nodes that share\n"
               "                a community)\n"
               "  -json         one JSON object instead of `name value` lines\n"
               "  -h, -help, --help  this text\n"
               "  -version, --version  the version and the libraries it was built with\n"
               "\n"
               "gzip and zstd files are decompressed; - reads standard input. Exit status:\n"
               "0 done, 1 a file could not be read or held a malformed line, 2 a usage error.\n"
            << std::flush;
}

void write_version() {
  std::cout << "vanso-compare " << VANSO_VERSION << '\n' << messages::built_with() << '\n' << std::flush;
}

// Never returns: the message, then the usage, then exit with the usage status, so callers need no
// code after it.
[[noreturn]] void fail_compare_usage(const std::string& message) {
  std::cerr << "vanso-compare: " << message << '\n' << kUsage << '\n' << std::flush;
  std::exit(kExitUsage);
}

// The layout that the value of the option at argv[i] names; i moves onto it.
CoverFormat layout_of(int argc, char** argv, int& i) {
  // Copied before i moves so that the messages name the option. Example: "-format1 xml" reports
  // the invalid value xml for -format1.
  const std::string option = argv[i];
  // The option was the last word: no value follows.
  if (i + 1 >= argc) fail_compare_usage(messages::missing_value(option));
  const std::string value = argv[++i];
  if (value != "c2n" && value != "n2c") fail_compare_usage(messages::invalid_value(option, value));
  return value == "c2n" ? CoverFormat::c2n : CoverFormat::n2c;
}

Settings parse_command_line(int argc, char** argv) {
  Settings settings;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // "-" names standard input, and after "--" every word is a file, so "-- -omega" compares a
    // file named -omega.
    if (options_ended || word == "-" || word.empty() || word[0] != '-') {
      settings.files.push_back(word);
    } else if (word == "--") {
      options_ended = true;
    } else if (word == "-h" || word == "-help" || word == "--help") {
      // Help and version end the run at once, before the file count is checked, so "-h" alone is
      // enough.
      write_help();
      std::exit(kExitSuccess);
    } else if (word == "-version" || word == "--version") {
      write_version();
      std::exit(kExitSuccess);
    } else if (word == "-omega") {
      settings.omega = true;
    } else if (word == "-json") {
      settings.json = true;
    } else if (word == "-format") {
      // Options apply in order: "-format1 n2c -format c2n" leaves both layouts c2n, while the
      // reverse order leaves FIRST as n2c.
      settings.formats[0] = settings.formats[1] = layout_of(argc, argv, i);
    } else if (word == "-format1" || word == "-format2") {
      settings.formats[word == "-format1" ? 0 : 1] = layout_of(argc, argv, i);
    } else {
      fail_compare_usage(messages::unknown_option(word));
    }
  }
  if (settings.files.size() != 2) fail_compare_usage(messages::two_covers_needed());
  // Standard input can be read only once, so it can hold only one of the covers.
  if (settings.files[0] == "-" && settings.files[1] == "-") {
    fail_compare_usage(messages::only_one_cover_on_standard_input_option());
  }
  return settings;
}

void write_lines(const Agreement& agreement) {
  // One line per figure, in the order agreement_figures gives them.
  for (const auto& [name, value] : agreement_figures(agreement)) std::cout << name << ' ' << value << '\n';
}

void write_json(const Agreement& agreement) {
  // The first figure opens the object with "{", every later one is preceded by ", ".
  const char* separator = "{";
  for (const auto& [name, value] : agreement_figures(agreement)) {
    std::cout << separator << '"' << name << "\": " << value;
    separator = ", ";
  }
  std::cout << "}\n";
}

int run(const Settings& settings) {
  set_run_phase("reading");
  CoverPair pair;
  const CoverReadResult read =
      read_cover_pair(settings.files[0], settings.files[1], settings.formats[0], settings.formats[1], pair);
  // A failed read ends the run here, before any figure or warning is printed.
  if (!read.ok) fail_input(read.message);
  for (const std::string& warning : read.warnings) report_error_line(warning);
  set_run_phase("comparing");
  CompareOptions options;
  options.omega = settings.omega;
  const Agreement agreement = compare_covers(pair, options);
  if (settings.json) {
    write_json(agreement);
  } else {
    write_lines(agreement);
  }
  // Output is buffered, so a write failure shows only after the flush; without this check a failed
  // write would still end with success.
  std::cout.flush();
  if (!std::cout) fail_input(messages::cannot_write_figures(std::strerror(errno)));
  return kExitSuccess;
}

// Handed to the out-of-memory handler: this program writes no file that would need discarding.
void nothing_to_clean_up() noexcept {}

}  // namespace

int main(int argc, char** argv) {
  // Lets the C++ streams buffer on their own rather than in step with C stdio.
  std::ios::sync_with_stdio(false);
  // Blocks freed as the name tables double are kept for the next ones rather
  // than given back and faulted in afresh: a quarter less time for a fifth
  // more peak memory (bench/README.md).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Allocations under 32 MiB come from the heap rather than their own mappings, and up to 1 GiB of
  // free heap top is kept rather than trimmed.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  install_out_of_memory_handler(nothing_to_clean_up);
  // Outside the try: parsing ends the process itself on any usage error.
  const Settings settings = parse_command_line(argc, argv);
  try {
    return run(settings);
  } catch (const std::bad_alloc&) {
    // Failed allocations and oversized arrays both end as out of memory.
    fail_out_of_memory();
  } catch (const std::length_error&) {
    fail_out_of_memory();
  }
}
