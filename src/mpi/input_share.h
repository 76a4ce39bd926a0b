// Each rank's share of the input's bytes, cut at line ends. A plain regular
// file is read in parallel: rank r takes the lines whose first byte lies in
// the r-th of `ranks` equal byte ranges. Compressed input and standard input
// can only be read from the front, so rank 0 reads (and decompresses) them
// and hands the lines out in blocks, one rank after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <mpi.h>

#include "graph_unweighted.h"  // ReadOptions, ReadOutcome

// A run of whole lines; `index` orders the segments of all ranks as the
// lines stand in the input.
struct Segment {
  std::uint64_t index = 0;
  std::string text;
};

struct InputShare {
  std::vector<Segment> segments;  // in input order
  // Opening or reading failed on this rank (cannot_open, cannot_read): the
  // input is not to be read, whatever the lines say.
  std::optional<ReadOutcome> failure;
};

struct ShareTuning {
  std::size_t stream_block = std::size_t{16} << 20;  // bytes of whole lines per block handed out
  bool stream_every_input = false;  // tests: a plain file too is read by rank 0 and handed out
};

// Collective: every rank of `comm` calls it with the same arguments.
InputShare share_input(const char* path, const ReadOptions& options, MPI_Comm comm, const ShareTuning& tuning = {});

// Collective: for each of this rank's segments, the sum of `values` (one per
// segment) over the segments of all ranks before it in input order; `total`
// gets the sum over all.
std::vector<std::uint64_t> sum_before_each_segment(MPI_Comm comm, const std::vector<Segment>& segments,
                                                   const std::vector<std::uint64_t>& values, std::uint64_t& total);
