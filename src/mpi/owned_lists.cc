#include "mpi/owned_lists.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "mpi/mpi_exchange.h"

using mpi_exchange::Outbox;

namespace {

using Wide = unsigned __int128;

// Ids split into `ranks` equal blocks, where the entry counts are summed
// before the ranges are chosen.
struct Blocks {
  std::uint64_t ids;
  int ranks;
  std::uint64_t start(int q) const { return static_cast<std::uint64_t>(Wide(ids) * q / ranks); }
  int of(std::uint64_t id) const {
    int q = static_cast<int>(Wide(id) * ranks / (ids ? ids : 1));
    while (q + 1 < ranks && start(q + 1) <= id) ++q;
    while (q > 0 && start(q) > id) --q;
    return q;
  }
};

struct IdCount {
  NodeId id;
  std::uint64_t count;
};

// This block's entry count per id: each rank's counts of its names' ends.
std::vector<std::uint64_t> block_counts(MPI_Comm comm, const LocalRead& read, const NameIds& ids, const Blocks& b,
                                        int rank) {
  std::vector<std::uint64_t> ends(read.name_line.size(), 0);
  for (const auto& [a, c] : read.edges) {
    ++ends[a];
    ++ends[c];
  }
  Outbox<IdCount> box(b.ranks);
  for (std::size_t i = 0; i < ends.size(); ++i) {
    if (ends[i] > 0) box.count(b.of(ids.global[i]));
  }
  box.open();
  for (std::size_t i = 0; i < ends.size(); ++i) {
    if (ends[i] > 0) box.place(b.of(ids.global[i]), {ids.global[i], ends[i]});
  }
  const std::vector<IdCount> received = box.send(comm);
  std::vector<std::uint64_t> counts(b.start(rank + 1) - b.start(rank), 0);
  for (const IdCount& c : received) counts[c.id - b.start(rank)] += c.count;
  return counts;
}

}  // namespace

std::vector<NodeId> balanced_ranges(MPI_Comm comm, const LocalRead& read, const NameIds& ids) {
  int rank = 0, ranks = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  const Blocks blocks{ids.node_count, ranks};
  const std::vector<std::uint64_t> counts = block_counts(comm, read, ids, blocks, rank);
  std::uint64_t here = 0;
  for (const std::uint64_t c : counts) here += c;
  std::uint64_t before = mpi_exchange::sum_before(comm, here);
  const std::uint64_t total = mpi_exchange::sum(comm, here);
  // cuts[r - 1]: the smallest id v whose entries before it reach total * r / ranks;
  // each block offers the first such id it holds (the last also the end).
  std::vector<std::uint64_t> cuts(static_cast<std::size_t>(ranks - 1), kNoLine);
  const auto target = [&](int r) { return static_cast<std::uint64_t>(Wide(total) * r / ranks); };
  int r = 1;
  const std::size_t last = rank + 1 < ranks ? counts.size() : counts.size() + 1;
  for (std::size_t k = 0; k < last && r < ranks; ++k) {
    for (; r < ranks && before >= target(r); ++r) cuts[static_cast<std::size_t>(r - 1)] = blocks.start(rank) + k;
    if (k < counts.size()) before += counts[k];
  }
  mpi_exchange::min_each(comm, cuts);
  std::vector<NodeId> owned_begin{0};
  for (const std::uint64_t cut : cuts) owned_begin.push_back(static_cast<NodeId>(cut));
  owned_begin.push_back(static_cast<NodeId>(ids.node_count));
  return owned_begin;
}

void build_owned_lists(MPI_Comm comm, LocalRead& read, const NameIds& ids, DistributedGraph& graph) {
  struct Entry {
    NodeId first;   // the owned end
    NodeId second;  // the other
  };
  Outbox<Entry> box(graph.ranks);
  for (const auto& [a, b] : read.edges) {
    box.count(graph.owner_of(ids.global[a]));
    box.count(graph.owner_of(ids.global[b]));
  }
  box.open();
  for (const auto& [a, b] : read.edges) {
    const NodeId ga = ids.global[a], gb = ids.global[b];
    box.place(graph.owner_of(ga), {ga, gb});
    box.place(graph.owner_of(gb), {gb, ga});
  }
  std::vector<std::pair<NodeId, NodeId>>().swap(read.edges);
  const std::vector<Entry> entries = box.send(comm);

  const NodeId first = graph.first_owned();
  const std::size_t n = graph.end_owned() - first;
  std::vector<std::uint64_t>& offsets = graph.offsets;
  offsets.assign(n + 1, 0);
  for (const Entry& e : entries) ++offsets[e.first - first + 1];
  for (std::size_t v = 0; v < n; ++v) offsets[v + 1] += offsets[v];
  std::vector<std::uint64_t> cursor(offsets.begin(), offsets.end() - 1);
  graph.targets.resize(entries.size());
  for (const Entry& e : entries) graph.targets[cursor[e.first - first]++] = e.second;
  std::vector<std::uint64_t> unique_length(n);
  const auto count = static_cast<std::int64_t>(n);
#pragma omp parallel for schedule(dynamic, 4096) if (n > 65536)
  for (std::int64_t v = 0; v < count; ++v) {
    NodeId* begin = graph.targets.data() + offsets[v];
    NodeId* end = graph.targets.data() + offsets[v + 1];
    std::sort(begin, end);
    unique_length[v] = static_cast<std::uint64_t>(std::unique(begin, end) - begin);
  }
  std::uint64_t write = 0;
  for (std::size_t v = 0; v < n; ++v) {
    const std::uint64_t from = offsets[v];
    if (from != write) std::memmove(graph.targets.data() + write, graph.targets.data() + from, unique_length[v] * sizeof(NodeId));
    offsets[v] = write;
    write += unique_length[v];
  }
  offsets[n] = write;
  graph.targets.resize(write);
  graph.targets.shrink_to_fit();
  graph.edge_count = mpi_exchange::sum(comm, write) >> 1;
}

void gather_owned_names(MPI_Comm comm, const LocalRead& read, const NameIds& ids, DistributedGraph& graph) {
  Outbox<char> box(graph.ranks);
  const std::size_t count = read.name_line.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (ids.first_here[i]) box.count(graph.owner_of(ids.global[i]), 8 + read.names[static_cast<NodeId>(i)].size());
  }
  box.open();
  for (std::size_t i = 0; i < count; ++i) {
    if (!ids.first_here[i]) continue;
    const std::string_view name = read.names[static_cast<NodeId>(i)];
    char* at = box.room(graph.owner_of(ids.global[i]), 8 + name.size());
    mpi_exchange::put(at, ids.global[i]);
    mpi_exchange::put(at, static_cast<std::uint32_t>(name.size()));
    std::memcpy(at, name.data(), name.size());
  }
  const std::vector<char> received = box.send(comm);
  graph.names.assign(graph.end_owned() - graph.first_owned(), std::string());
  for (const char* at = received.data(); at < received.data() + received.size();) {
    const auto id = mpi_exchange::take<NodeId>(at);
    const auto size = mpi_exchange::take<std::uint32_t>(at);
    graph.names[id - graph.first_owned()].assign(at, size);
    at += size;
  }
}
