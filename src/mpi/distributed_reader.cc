// The distributed reader: every rank reads its share of the lines, the ranks
// agree on what the one-process reader decides from lines before (the line
// numbers, the separator mode, the first error and warning), number the
// names as it does, and send every edge to the owners of its ends.
#include "mpi/distributed_reader.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <iostream>

#include "failure.h"
#include "messages.h"
#include "mpi/local_read.h"
#include "mpi/collectives.h"
#include "mpi/name_ids.h"
#include "mpi/owned_lists.h"

namespace {

// Reading the file failed after it was opened: that is the message, whatever
// the lines read before say.
void note_read_failure(InputShare& share, int code) {
  if (!share.failure) share.failure = ReadOutcome{ReadError::cannot_read, 0, std::strerror(code), {}};
}

// The number of the first line of each of this rank's segments, from 1.
std::vector<std::uint64_t> first_line_numbers(MPI_Comm comm, InputShare& share, std::uint64_t& my_lines,
                                              std::uint64_t& total_lines) {
  std::vector<std::uint64_t> lines;
  bool failed = false;
  for (const Segment& s : share.segments) lines.push_back(count_lines(s, failed));
  if (failed) note_read_failure(share, errno);
  my_lines = 0;
  for (const std::uint64_t n : lines) my_lines += n;
  std::vector<std::uint64_t> first = sum_before_each_segment(comm, share.segments, lines, total_lines);
  for (std::uint64_t& f : first) ++f;
  return first;
}

// The line that decides the mode: the first that no option skips, over all ranks.
FirstKeptLine agree_on_first_kept_line(MPI_Comm comm, const FirstKeptLine& mine) {
  const std::uint64_t like = mine.first_byte == '#' ? 1 : mine.first_byte == '%' ? 2 : 0;
  const std::uint64_t key = mine.line == kNoLine ? kNoLine : mine.line << 3 | like << 1 | (mine.comma ? 1 : 0);
  const std::uint64_t first = collectives::min(comm, key);
  if (first == kNoLine) return {};
  const std::uint64_t first_like = first >> 1 & 3;
  return {first >> 3, (first & 1) != 0, first_like == 1 ? '#' : first_like == 2 ? '%' : '\0'};
}

// The failure with the smallest key over all ranks (kNoLine: none here), the
// lowest rank's among equal keys; its message ends up on rank 0.
bool agree_on_failure(MPI_Comm comm, std::uint64_t key, const std::string& message, std::string& on_root) {
  const std::uint64_t first = collectives::min(comm, key);
  if (first == kNoLine) return false;
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  int mine = key == first ? rank : INT_MAX, winner = 0;
  MPI_Allreduce(&mine, &winner, 1, MPI_INT, MPI_MIN, comm);
  if (winner == 0) {
    if (rank == 0) on_root = message;
  } else if (rank == winner) {
    MPI_Send(message.data(), static_cast<int>(message.size()), MPI_CHAR, 0, 0, comm);
  } else if (rank == 0) {
    MPI_Status status;
    MPI_Probe(winner, 0, comm, &status);
    int size = 0;
    MPI_Get_count(&status, MPI_CHAR, &size);
    on_root.assign(static_cast<std::size_t>(size), '\0');
    MPI_Recv(on_root.data(), size, MPI_CHAR, winner, 0, comm, MPI_STATUS_IGNORE);
  }
  return true;
}

struct Reading {
  MPI_Comm comm;
  int rank;
  std::string shown;  // the path as messages name it
  const ReadOptions& options;
  const DistributedReadTuning& tuning;
  std::ostream& warnings;
};

// The warnings the one-process reader writes before it stops at `stop_line`.
void write_warnings(const Reading& r, const FirstKeptLine& first, std::uint64_t extra_fields_line,
                    std::uint64_t stop_line) {
  if (r.rank != 0) return;
  if (!r.options.comment_chars && first.first_byte != '\0') {
    r.warnings << messages::comment_like_warning(first.line, first.first_byte) << '\n' << std::flush;
  }
  if (extra_fields_line != kNoLine && extra_fields_line <= stop_line) {
    r.warnings << messages::data_warning(extra_fields_line,
                                         first.comma ? messages::kWeightedCommaMode : messages::kWeightedBlankMode)
               << '\n'
               << messages::hint_extra_fields(r.options.two_fields_option) << '\n'
               << std::flush;
  }
}

// Where the one-process reader stops with a data error: the line (kNoLine
// when it reads to the end) and, on rank 0, the message.
struct Stop {
  std::uint64_t line = kNoLine;
  std::string message;
};

// The first line that cannot be cut, or whose name is one too many.
Stop first_data_error(const Reading& r, LocalRead& read, const std::vector<Segment>& segments,
                      const std::vector<std::uint64_t>& first_lines, NameIds& ids) {
  Stop stop;
  const std::uint64_t mine = read.error.error == ReadError::none ? kNoLine : read.error.line;
  const std::string message = mine != kNoLine ? read_error_message(read.error, r.shown) : std::string();
  if (agree_on_failure(r.comm, mine, message, stop.message)) {
    stop.line = collectives::min(r.comm, mine);
    keep_lines_before(read, first_lines, stop.line);
  }
  // Names before the error can still be too many; their count tells when they cannot.
  const std::uint64_t bound = collectives::sum(r.comm, read.name_line.size());
  if (stop.line != kNoLine && bound < r.tuning.most_ids) return stop;
  ids = number_names(r.comm, read, segments, r.tuning.most_ids);
  if (ids.too_many_line < stop.line) {
    stop.line = ids.too_many_line;
    stop.message = read_error_message({ReadError::too_many_nodes, stop.line, {}, {}}, r.shown);
  }
  return stop;
}

DistributedRead failed_with(const std::string& message) {
  DistributedRead result;
  result.failed = true;
  result.message = message;
  return result;
}

}  // namespace

DistributedRead read_distributed_outcome(const char* path, const ReadOptions& options, MPI_Comm comm,
                                         std::ostream& warnings, const DistributedReadTuning& tuning) {
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  const Reading r{comm, rank, path ? path : "", options, tuning, warnings};
  InputShare share = share_input(path, options, comm, tuning.share);
  std::string on_root;
  const auto failure_key = [&share](ReadError kind) { return share.failure && share.failure->error == kind ? 0 : kNoLine; };
  const std::string share_message = share.failure ? read_error_message(*share.failure, r.shown) : std::string();
  if (agree_on_failure(comm, failure_key(ReadError::cannot_open), share_message, on_root)) return failed_with(on_root);

  std::uint64_t my_lines = 0, total_lines = 0;
  const std::vector<std::uint64_t> first_lines = first_line_numbers(comm, share, my_lines, total_lines);
  const line_cut::LineRules rules(options);
  int read_errno = 0;
  const FirstKeptLine first =
      agree_on_first_kept_line(comm, first_kept_line(share.segments, first_lines, rules, read_errno));
  LocalRead read;
  if (first.line != kNoLine) read = read_local(share.segments, first_lines, my_lines, rules, first.comma, options, tuning.numeric_names);
  if (read_errno != 0 || read.read_errno != 0) note_read_failure(share, read_errno != 0 ? read_errno : read.read_errno);
  for (Segment& segment : share.segments) std::string().swap(segment.text);  // the names are copied
  NameIds ids;
  Stop stop;
  if (first.line != kNoLine) {
    stop = first_data_error(r, read, share.segments, first_lines, ids);
  } else {  // no line to read: the one-process reader reads an empty one after the last
    stop.line = total_lines + 1;
    stop.message = read_error_message({ReadError::lack_split_symbol, stop.line, {}, {}}, r.shown);
  }
  write_warnings(r, first, collectives::min(comm, read.extra_fields_line), stop.line);
  // Damaged compressed data is told even after a data error.
  const std::string read_message = share.failure ? read_error_message(*share.failure, r.shown) : std::string();
  if (agree_on_failure(comm, failure_key(ReadError::cannot_read), read_message, on_root)) return failed_with(on_root);
  if (stop.line != kNoLine) return failed_with(stop.message);

  DistributedRead result;
  DistributedGraph& graph = result.graph;
  graph.comm = comm;
  graph.rank = rank;
  MPI_Comm_size(comm, &graph.ranks);
  graph.node_count = ids.node_count;
  Ownership ownership = balanced_ownership(comm, read, ids);
  graph.owned_begin = ownership.owned_begin;
  // The names first, so that the rank's own are given back before the lists are built.
  gather_owned_names(comm, read, ids, graph);
  read.names = NameTable();
  std::vector<std::uint64_t>().swap(read.name_line);
  std::vector<std::uint32_t>().swap(read.name_segment);
  build_owned_lists(comm, read, ids, ownership, graph);
  return result;
}

DistributedGraph read_distributed(const char* path, const ReadOptions& options, MPI_Comm comm) {
  DistributedRead read = read_distributed_outcome(path, options, comm, std::cerr);
  if (!read.failed) return std::move(read.graph);
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  if (rank == 0) report_error_line(read.message);
  MPI_Finalize();
  std::exit(kExitFailure);
}
