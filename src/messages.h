// Every text the programs and the module show the user about a failure, a
// warning or a usage error, built in one place so that one wording serves
// every front end and a change to it is made once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace messages {

// Files. An empty reason leaves it out: "Cannot open file P.".
std::string cannot_open_file(std::string_view path, std::string_view reason);
std::string cannot_read_file(std::string_view path, std::string_view reason);
std::string cannot_write_file(std::string_view path, std::string_view reason);
std::string unknown_result_type();

// The edge list. An ending starts with its blank(s), as printed.
constexpr std::string_view kLackSplitSymbol = " lack split symbol";
constexpr std::string_view kLackFirstNode = " lack first node";
constexpr std::string_view kLackSecondNode = " lack second node";
constexpr std::string_view kWeightedCommaMode = " may be a weighted format data";
constexpr std::string_view kWeightedBlankMode = "  may be a weighted format data";  // two blanks, as always
std::string too_many_node_names();  // an ending without its leading blank
std::string too_many_communities();
std::string data_error(std::uint64_t line, std::string_view ending);
std::string data_warning(std::uint64_t line, std::string_view ending);
std::string comment_like_warning(std::uint64_t line, char first);
std::string names_with_blanks_warning();  // before writing n2c or c2n
// The lines after a warning or an error that name the option handling it;
// `option` is that option as the front end spells it.
std::string hint_extra_fields(std::string_view option);
std::string hint_blank_line(std::string_view option);
constexpr std::string_view kHintStart = "!!!Hint: ";  // every hint after a warning starts so

// Edges given as objects (the module): the one at `position`, from 1.
std::string edge_not_a_pair(std::uint64_t position);
std::string edges_array_not_integers(std::string_view dtype);
std::string edges_array_shape(std::string_view shape);
std::string community_is_a_string(std::string_view which);

// Covers.
std::string cover_data_error(std::string_view shown, std::uint64_t line, std::string_view reason);
constexpr std::string_view kNulByte = "a NUL byte, so this is not a text cover";
std::string only_one_cover_on_standard_input();
std::string covers_hold_too_many_names_together();
std::string cover_holds(std::string_view too_many);
std::string layout_looks_like(std::string_view shown, std::string_view given, std::string_view looks,
                              std::string_view option);

// Command lines. The usage text lists every option of vanso, one line of
// the synopsis after another, without a final newline.
std::string vanso_usage();
// "built with: " the compiler, OpenMP and the decompression libraries, for -version.
std::string built_with();
std::string missing_value(std::string_view option);
std::string invalid_value(std::string_view option, std::string_view value);
std::string unknown_word(std::string_view word);
std::string no_output_warning(std::string_view output_options);
std::string unknown_option(std::string_view word);
std::string not_in_distributed_run(std::string_view option);  // vanso-mpi writes only -on2c and -oc2n
std::string two_covers_needed();
std::string only_one_cover_on_standard_input_option();
std::string cannot_write_figures(std::string_view reason);

}  // namespace messages
