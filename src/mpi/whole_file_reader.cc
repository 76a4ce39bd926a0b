// A stand-in for the distributed reader, until it lands: every rank reads
// the whole file with the one-process reader and keeps only its slice. It
// holds the whole graph for a moment on every rank, which the distributed
// reader never does; results are the same.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <ostream>
#include <streambuf>

#include "failure.h"
#include "mpi/distributed_graph.h"

namespace {

// Discards what it is given: the warnings of every rank but the first.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

// Contiguous ranges with about the same number of neighbour entries each.
std::vector<NodeId> balanced_ranges(const Adjacency& adj, int ranks) {
  const std::uint64_t total = adj.offsets[adj.size()];
  std::vector<NodeId> begin(static_cast<std::size_t>(ranks) + 1, static_cast<NodeId>(adj.size()));
  begin[0] = 0;
  NodeId v = 0;
  for (int r = 1; r < ranks; ++r) {
    const std::uint64_t goal = total / static_cast<std::uint64_t>(ranks) * static_cast<std::uint64_t>(r);
    while (v < adj.size() && adj.offsets[v] < goal) ++v;
    begin[static_cast<std::size_t>(r)] = v;
  }
  return begin;
}

[[noreturn]] void fail_on_every_rank(int rank, const std::string& message) {
  if (rank == 0) report_error_line(message);
  MPI_Finalize();
  std::exit(kExitFailure);
}

}  // namespace

DistributedGraph read_distributed(const char* path, const ReadOptions& options, MPI_Comm comm) {
  DistributedGraph out;
  out.comm = comm;
  MPI_Comm_rank(comm, &out.rank);
  MPI_Comm_size(comm, &out.ranks);
  const std::string shown = path ? path : "";
  errno = ENOENT;
  const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) fail_on_every_rank(out.rank, read_error_message({ReadError::cannot_open, 0, std::strerror(errno), {}}, shown));
  NullBuffer discard;
  std::ostream silent(&discard);
  Graph graph;
  const ReadOutcome outcome = read_edge_list(fd, graph, out.rank == 0 ? std::cerr : silent, {}, options);
  ::close(fd);
  if (outcome.error != ReadError::none) fail_on_every_rank(out.rank, read_error_message(outcome, shown));

  const Adjacency& adj = graph.adjacency;
  out.node_count = adj.size();
  out.edge_count = graph.edge_count;
  out.owned_begin = balanced_ranges(adj, out.ranks);
  for (NodeId v = out.first_owned(); v < out.end_owned(); ++v) {
    for (NodeId w : adj[v]) out.targets.push_back(w);
    out.offsets.push_back(out.targets.size());
    out.names.emplace_back(graph.id_to_name[v]);
  }
  return out;
}
