// A plain edge-list reader, written from the README's "Input" section to hold
// the real reader to: the whole text cut into lines first, then one line at
// a time into std::string names, a std::map of ids and std::set neighbour
// lists. Nothing here is fast or clever, so that it is easy to check by eye.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph_unweighted.h"  // ReadError

struct ReferenceRead {
  ReadError error = ReadError::none;
  std::uint64_t error_line = 0;  // from 1; 0 without an error
  std::string error_hint;        // the line after the error naming the option that helps, or empty
  std::string warnings;          // the warnings as printed, in order, or empty
  // Filled only when there is no error.
  std::vector<std::string> names;                  // by id, in order of first appearance
  std::vector<std::vector<std::uint32_t>> lists;   // per id: sorted, duplicate-free neighbours
  std::uint64_t edge_count = 0;
};

// Reads as the options say (their comment characters, two fields, header
// lines and the hints' option name; nothing else of them).
ReferenceRead reference_read(std::string_view text, const ReadOptions& options = {});

// Empty when `graph`, `outcome` and `warnings` (what the real reader gave)
// say the same as `expected`; otherwise a line on the first difference.
std::string reference_difference(const ReferenceRead& expected, const Graph& graph,
                                 const ReadOutcome& outcome, const std::string& warnings);
