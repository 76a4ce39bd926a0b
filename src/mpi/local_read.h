// One rank's lines read on their own: the names they hold, numbered in order
// of first appearance within the rank ("local ids"), the edges between those
// local ids, and the first warning and error among its lines. The lines'
// numbers and the file's separator mode come from all ranks together.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "graph_unweighted.h"
#include "mpi/input_share.h"
#include "line_cut.h"
#include "name_index.h"

constexpr std::uint64_t kNoLine = std::numeric_limits<std::uint64_t>::max();

// The first line of a segment list that no option skips, as every rank's
// candidate for the line that decides the mode: its number, whether it holds
// a comma, and its first byte.
struct FirstKeptLine {
  std::uint64_t line = kNoLine;
  bool comma = false;
  char first_byte = '\0';
};
// `read_errno` is set when reading the file failed.
FirstKeptLine first_kept_line(const std::vector<Segment>& segments, const std::vector<std::uint64_t>& first_lines,
                              const line_cut::LineRules& rules, int& read_errno);

struct LocalRead {
  NameTable names;
  std::vector<std::uint64_t> name_line;    // the line each local name first stands on
  std::vector<std::uint32_t> name_segment;  // and the slot of that line's segment in the rank's list
  std::vector<std::pair<NodeId, NodeId>> edges;  // local ids, in line order (global ones once sent)
  std::vector<std::uint64_t> segment_edges_end;  // edges read up to the end of each segment
  std::uint64_t extra_fields_line = kNoLine;  // the first line with the weighted-format warning's condition
  ReadOutcome error;  // the rank's first data error (or too many names), when there is one
  int read_errno = 0;  // reading the file failed, for this reason
};

// Reads the rank's segments, whose first lines have the numbers `first_lines`,
// up to its first error; `lines` is how many they hold. With
// `numeric_names`, names that are canonical numbers are found by value.
LocalRead read_local(const std::vector<Segment>& segments, const std::vector<std::uint64_t>& first_lines,
                     std::uint64_t lines, const line_cut::LineRules& rules, bool comma_mode, const ReadOptions& options,
                     bool numeric_names = true);

// Forgets what stands on line `line` and after: the names first met there and
// the edges of the segments that start there.
void keep_lines_before(LocalRead& read, const std::vector<std::uint64_t>& first_lines, std::uint64_t line);
