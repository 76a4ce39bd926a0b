/*
 * Builds each user-facing message as a new std::string from its parts, keeping no state between
 * calls. The file messages share one shape through file_message. The line-numbered data messages
 * join a fixed prefix with an ending from messages.h that carries its own leading blanks. Warnings
 * and hints reuse these pieces, so each wording lives in one function.
 */
#include "messages.h"

#include <limits>

#include "input_stream.h"

namespace messages {

namespace {

// 4294967295, the largest 32-bit value, held as 64-bit so that std::to_string prints it as a plain
// count; too_many_node_names and too_many_communities both quote it.
constexpr std::uint64_t kMostIds = std::numeric_limits<std::uint32_t>::max();

// Example: ("Cannot open", "a.txt", "no such file") gives "Cannot open file a.txt: no such file.",
// with the final period added after the reason.
std::string file_message(std::string_view what, std::string_view path, std::string_view reason) {
  std::string text = std::string(what) + " file " + std::string(path);
  if (!reason.empty()) text += ": " + std::string(reason);
  return text + ".";
}

}  // namespace

std::string cannot_open_file(std::string_view path, std::string_view reason) {
  return file_message("Cannot open", path, reason);
}

std::string cannot_read_file(std::string_view path, std::string_view reason) {
  return file_message("Cannot read", path, reason);
}

std::string cannot_write_file(std::string_view path, std::string_view reason) {
  return file_message("Cannot write", path, reason);
}

std::string unknown_result_type() { return "Please give the correct file type, c2n or n2c, please!"; }

// covers_hold_too_many_names_together embeds this text mid-sentence, so both messages quote the
// same limit.
std::string too_many_node_names() { return "more distinct node names than " + std::to_string(kMostIds); }

std::string too_many_communities() { return "more communities than " + std::to_string(kMostIds); }

std::string data_error(std::uint64_t line, std::string_view ending) {
  return "Data error, line " + std::to_string(line) + std::string(ending);
}

// The same shape as data_error, behind the "!!!" marker that the warnings here carry.
std::string data_warning(std::uint64_t line, std::string_view ending) {
  return "!!!Data warning, line " + std::to_string(line) + std::string(ending);
}

std::string comment_like_warning(std::uint64_t line, char first) {
  return data_warning(line, " may be a comment line; -comment '") + first + "' would skip it";
}

// Starts with kHintStart so that it reads as the follow-up line to the warning printed before it.
std::string hint_extra_fields(std::string_view option) {
  return std::string(kHintStart) + std::string(option) +
         " reads only the first two fields of each line";
}

std::string hint_blank_line(std::string_view option) {
  return "Hint: " + std::string(option) + " skips blank lines";
}

std::string edge_not_a_pair(std::uint64_t position) {
  return "Data error, edge " + std::to_string(position) + " is not a pair of nodes";
}

std::string edges_array_not_integers(std::string_view dtype) {
  return "an edges array must hold integers, not " + std::string(dtype);
}

std::string edges_array_shape(std::string_view shape) {
  return "an edges array must have shape (m, 2), not " + std::string(shape);
}

std::string community_is_a_string(std::string_view which) {
  return "a community of the " + std::string(which) + " cover is a string: give each community as a list of nodes";
}

std::string cover_data_error(std::string_view shown, std::uint64_t line, std::string_view reason) {
  return "Data error in " + std::string(shown) + ", line " + std::to_string(line) + ": " + std::string(reason) +
         ".";
}

std::string only_one_cover_on_standard_input() { return "Standard input can hold only one of the covers."; }

std::string covers_hold_too_many_names_together() {
  return "The two covers hold " + too_many_node_names() + " together.";
}

std::string cover_holds(std::string_view too_many) { return "A cover holds " + std::string(too_many) + "."; }

// `looks` appears twice: once as what the input resembles, and once after `option`, so the warning
// ends with the exact option words that would read the input that way.
std::string layout_looks_like(std::string_view shown, std::string_view given, std::string_view looks,
                              std::string_view option) {
  return "!!!Warning: " + std::string(shown) + " is read as " + std::string(given) + " but looks like " +
         std::string(looks) + "; " + std::string(option) + " " + std::string(looks) + " would read it so";
}

// Adjacent string literals join into one string, and the continuation lines are indented to sit
// under the first option.
std::string vanso_usage() {
  return "usage: vanso -i EDGES [-p P] [-on2c FILE] [-oc2n FILE] [-osoft FILE]\n"
         "             [-ogexf FILE] [-ographml FILE] [-orecord FILE] [-comment CHARS]\n"
         "             [-header N] [-twofields] [-t N] [-progress on|off] [-q]\n"
         "             [-h] [-version]";
}

// The compiler name is chosen at preprocessing: with __clang__ it is "clang", and any other
// compiler is reported as "g++". __VERSION__ and _OPENMP are predefined macros, the latter printed
// as a number.
std::string built_with() {
#if defined(__clang__)
  const char* const compiler = "clang";
#else
  const char* const compiler = "g++";
#endif
  return std::string("built with: ") + compiler + ' ' + __VERSION__ + ", OpenMP " + std::to_string(_OPENMP) + ", " +
         decompression_libraries();
}

std::string missing_value(std::string_view option) { return "missing value for " + std::string(option); }

std::string invalid_value(std::string_view option, std::string_view value) {
  return "invalid value for " + std::string(option) + ": " + std::string(value);
}

std::string unknown_word(std::string_view word) {
  // A word starting with '-' is reported as an unknown option. Any other word, including an empty
  // one, is reported as a value that follows no option.
  if (!word.empty() && word[0] == '-') return "error parameter! unknown option " + std::string(word);
  return "error parameter! " + std::string(word) + " follows no option";
}

std::string no_output_warning(std::string_view output_options) {
  return "!!!Warning: no result file will be written; " + std::string(output_options) + " would write one";
}

std::string names_with_blanks_warning() {
  return "!!!Data warning, a node name holds a blank or tab, so the n2c and c2n files cannot be read back "
         "unambiguously; -osoft, -ogexf and -ographml write layouts that can";
}

std::string unknown_option(std::string_view word) { return "unknown option " + std::string(word); }

std::string not_in_distributed_run(std::string_view option) {
  return "error parameter! " + std::string(option) + " is not supported by vanso-mpi; vanso writes it";
}

std::string two_covers_needed() { return "two covers are needed, FIRST and SECOND"; }

std::string only_one_cover_on_standard_input_option() {
  return "standard input (-) can hold only one of the covers";
}

std::string cannot_write_figures(std::string_view reason) {
  return "Cannot write the figures to standard output: " + std::string(reason) + ".";
}

}  // namespace messages
