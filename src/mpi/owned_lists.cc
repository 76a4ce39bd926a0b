/*
 * Builds a distributed graph's owned adjacency lists from every rank's local edges once names have
 * global ids. balanced_ownership sums each id's edge ends in equal id blocks. It then cuts the id
 * range so that each rank owns about the same number of list entries, and hands each owner the
 * per-id counts for its range. build_owned_lists lays out offsets from those counts and turns
 * local edge ends into global ids. It sends each edge to the owners of both ends in rounds, then
 * sorts and deduplicates every list. gather_owned_names sends each name from the rank holding its
 * first appearance to its id's owner.
 */
#include "mpi/owned_lists.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "mpi/collectives.h"

using collectives::Outbox;

namespace {

using Wide = unsigned __int128;

// Ids split into `ranks` equal blocks, where the entry counts are summed
// before the ranges are chosen.
struct Blocks {
  std::uint64_t ids;
  int ranks;
  // The 128-bit product keeps ids * q from overflowing; start(0) is 0 and start(ranks) is ids.
  std::uint64_t start(int q) const { return static_cast<std::uint64_t>(Wide(ids) * q / ranks); }
  int of(std::uint64_t id) const {
    // Guess the block by proportion, then step until start(q) <= id < start(q + 1). With 10 ids
    // over 3 ranks the starts are 0, 3, 6, 10; id 5 guesses 1 and stays there, as start(2) = 6.
    // Zero ids divide by 1.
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
  // Every edge end counts, repeats included, matching the entries build_owned_lists later sends
  // one per end.
  std::vector<std::uint64_t> ends(read.name_line.size(), 0);
  for (const auto& [a, c] : read.edges) {
    ++ends[a];
    ++ends[c];
  }
  Outbox<IdCount> box(b.ranks);
  for (std::size_t i = 0; i < ends.size(); ++i) {
    // A name without edges sends nothing; a name held on several ranks gets a count from each,
    // which the block's rank sums.
    if (ends[i] > 0) box.count(b.of(ids.global[i]));
  }
  box.open();
  for (std::size_t i = 0; i < ends.size(); ++i) {
    if (ends[i] > 0) box.place(b.of(ids.global[i]), {ids.global[i], ends[i]});
  }
  const std::vector<IdCount> received = box.send(comm);
  // Indexed by id minus this block's start; ids.global must be filled, which holds only when
  // too_many_line is unset.
  std::vector<std::uint64_t> counts(b.start(rank + 1) - b.start(rank), 0);
  for (const IdCount& c : received) counts[c.id - b.start(rank)] += c.count;
  return counts;
}

}  // namespace

namespace {

// Rank r's part of this rank's block counts goes to rank r: the blocks and
// the owned ranges both run in id order, so each owner gets its range's
// counts in order.
std::vector<std::uint64_t> counts_to_owners(MPI_Comm comm, const std::vector<std::uint64_t>& counts,
                                            std::uint64_t block_start, const std::vector<NodeId>& owned_begin) {
  const int ranks = static_cast<int>(owned_begin.size()) - 1;
  Outbox<std::uint64_t> box(ranks);
  const std::uint64_t block_end = block_start + counts.size();
  // The overlap of this block with rank r's owned range; an empty overlap sends nothing.
  auto part = [&](int r, std::uint64_t& from, std::uint64_t& to) {
    from = std::max<std::uint64_t>(block_start, owned_begin[r]);
    to = std::min<std::uint64_t>(block_end, owned_begin[r + 1]);
    return from < to;
  };
  std::uint64_t from = 0, to = 0;
  for (int r = 0; r < ranks; ++r) {
    if (part(r, from, to)) box.count(r, to - from);
  }
  box.open();
  for (int r = 0; r < ranks; ++r) {
    if (part(r, from, to)) std::copy(counts.begin() + (from - block_start), counts.begin() + (to - block_start), box.room(r, to - from));
  }
  // An owner receives slices from blocks in rank order, which is id order, so its counts line up
  // with its owned ids.
  return box.send(comm);
}

}  // namespace

Ownership balanced_ownership(MPI_Comm comm, const LocalRead& read, const NameIds& ids) {
  int rank = 0, ranks = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  const Blocks blocks{ids.node_count, ranks};
  const std::vector<std::uint64_t> counts = block_counts(comm, read, ids, blocks, rank);
  std::uint64_t here = 0;
  for (const std::uint64_t c : counts) here += c;
  // Blocks run in id order over the ranks, so before starts as the entries of all ids below this
  // block.
  std::uint64_t before = collectives::sum_before(comm, here);
  const std::uint64_t total = collectives::sum(comm, here);
  // cuts[r - 1]: the smallest id v whose entries before it reach total * r / ranks;
  // each block offers the first such id it holds (the last also the end).
  std::vector<std::uint64_t> cuts(static_cast<std::size_t>(ranks - 1), kNoLine);
  // With 2 ranks and ids 0 to 3 holding 10, 30, 5 and 5 entries, the total is 50 and target(1) is
  // 25. Rank 0 sees before at 0 and 10, so it offers nothing. Rank 1 starts at 40 and offers id 2,
  // so owned_begin becomes {0, 2, 4}, with 40 and 10 entries.
  const auto target = [&](int r) { return static_cast<std::uint64_t>(Wide(total) * r / ranks); };
  int r = 1;
  // The last rank takes one more step at id node_count, where before equals total. Every target is
  // at most total, so that rank offers each cut not reached earlier, and no cut stays kNoLine.
  const std::size_t last = rank + 1 < ranks ? counts.size() : counts.size() + 1;
  for (std::size_t k = 0; k < last && r < ranks; ++k) {
    for (; r < ranks && before >= target(r); ++r) cuts[static_cast<std::size_t>(r - 1)] = blocks.start(rank) + k;
    if (k < counts.size()) before += counts[k];
  }
  // The smallest offer wins; it comes from the first block whose running sum reaches the target.
  collectives::min_each(comm, cuts);
  Ownership ownership;
  ownership.owned_begin.push_back(0);
  // Cuts never decrease, as the targets grow; equal cuts give a rank an empty range.
  for (const std::uint64_t cut : cuts) ownership.owned_begin.push_back(static_cast<NodeId>(cut));
  ownership.owned_begin.push_back(static_cast<NodeId>(ids.node_count));
  ownership.entries = counts_to_owners(comm, counts, blocks.start(rank), ownership.owned_begin);
  return ownership;
}

namespace {

struct Entry {
  NodeId first;   // the owned end
  NodeId second;  // the other
};

// graph.owner_of, inlined where it runs for every entry, and free on one rank.
struct Owners {
  const std::vector<NodeId>& begin;
  int operator()(NodeId v) const {
    if (begin.size() == 2) return 0;
    // upper_bound over all but the end entry finds the last rank whose begin is at most v; when
    // empty ranges repeat a begin, this lands on the rank that owns v.
    return static_cast<int>(std::upper_bound(begin.begin(), begin.end() - 1, v) - begin.begin()) - 1;
  }
};

// Local edges [begin, end) as entries to the owners of their ends.
std::vector<Entry> send_entries(MPI_Comm comm, const LocalRead& read, std::size_t begin, std::size_t end,
                                const DistributedGraph& graph) {
  Outbox<Entry> box(graph.ranks);
  const Owners owner_of{graph.owned_begin};
  // Owners are found once per edge in the counting pass and reused when placing.
  std::vector<std::pair<int, int>> owners(end - begin);
  for (std::size_t e = begin; e < end; ++e) {
    const auto [a, b] = read.edges[e];
    owners[e - begin] = {owner_of(a), owner_of(b)};
    box.count(owners[e - begin].first);
    box.count(owners[e - begin].second);
  }
  box.open();
  for (std::size_t e = begin; e < end; ++e) {
    const auto [a, b] = read.edges[e];
    // Each edge gives one entry per end, flipped so that first is the owned end; when both ends
    // share an owner, it gets both.
    box.place(owners[e - begin].first, {a, b});
    box.place(owners[e - begin].second, {b, a});
  }
  return box.send(comm);
}

// Sorts each list and drops its repeats, then closes the gaps they leave.
void clean_lists(DistributedGraph& graph) {
  std::vector<std::uint64_t>& offsets = graph.offsets;
  const std::size_t n = offsets.size() - 1;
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
    // Compaction runs in vertex order, and write never passes from, so memmove copes with the
    // overlapping ranges.
    if (from != write) std::memmove(graph.targets.data() + write, graph.targets.data() + from, unique_length[v] * sizeof(NodeId));
    offsets[v] = write;
    write += unique_length[v];
  }
  offsets[n] = write;
  graph.targets.resize(write);
  graph.targets.shrink_to_fit();
}

// Edges sent per round: a sixteenth of the rank's, and not fewer than this.
constexpr std::size_t kLeastRoundEdges = std::size_t{1} << 18;

}  // namespace

void build_owned_lists(MPI_Comm comm, LocalRead& read, const NameIds& ids, const Ownership& ownership,
                       DistributedGraph& graph) {
  const std::size_t n = ownership.entries.size();
  graph.offsets.assign(n + 1, 0);
  for (std::size_t v = 0; v < n; ++v) graph.offsets[v + 1] = graph.offsets[v] + ownership.entries[v];
  graph.targets.resize(graph.offsets[n]);
  // cursor[v] is the next free slot in owned vertex v's list.
  std::vector<std::uint64_t> cursor(graph.offsets.begin(), graph.offsets.end() - 1);
  const std::size_t edges = read.edges.size();
  // The edges' ends as global ids, in place: each local id is looked up once per end.
  const auto edge_count = static_cast<std::int64_t>(edges);
#pragma omp parallel for schedule(static) if (edges > 65536)
  for (std::int64_t e = 0; e < edge_count; ++e) {
    auto& [a, b] = read.edges[static_cast<std::size_t>(e)];
    a = ids.global[a];
    b = ids.global[b];
  }
  // With 10,000,000 edges, per_round is 625,001 and there are 16 rounds.
  const std::size_t per_round = std::max(kLeastRoundEdges, edges / 16 + 1);
  // send_entries is collective, so every rank runs the largest round count; a rank out of edges
  // clamps begin to edges and sends empty ranges.
  const std::uint64_t rounds = collectives::max(comm, (edges + per_round - 1) / per_round);
  const NodeId first = graph.first_owned();
  NodeId* const targets = graph.targets.data();
  std::uint64_t* const next = cursor.data();
  for (std::uint64_t round = 0; round < rounds; ++round) {
    const std::size_t begin = std::min<std::size_t>(edges, round * per_round);
    const std::vector<Entry> entries = send_entries(comm, read, begin, std::min(edges, begin + per_round), graph);
    // The counts behind the offsets were taken from these same edge ends, so each list fills
    // exactly to its offset end.
    for (const Entry& e : entries) targets[next[e.first - first]++] = e.second;
  }
  // Swapping with an empty vector releases the edges' memory; read.edges holds nothing afterwards.
  std::vector<std::pair<NodeId, NodeId>>().swap(read.edges);
  clean_lists(graph);
  // Each edge stands in both of its ends' lists, so half the summed lengths counts the edges left
  // after repeats are dropped.
  graph.edge_count = collectives::sum(comm, graph.targets.size()) >> 1;
}

void gather_owned_names(MPI_Comm comm, const LocalRead& read, const NameIds& ids, DistributedGraph& graph) {
  Outbox<char> box(graph.ranks);
  const std::size_t count = read.name_line.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Only the rank holding a name's first appearance sends it, so each name is sent once, to its
    // id's owner.
    if (ids.first_here[i]) box.count(graph.owner_of(ids.global[i]), 8 + read.names[static_cast<NodeId>(i)].size());
  }
  box.open();
  for (std::size_t i = 0; i < count; ++i) {
    if (!ids.first_here[i]) continue;
    const std::string_view name = read.names[static_cast<NodeId>(i)];
    char* at = box.room(graph.owner_of(ids.global[i]), 8 + name.size());
    collectives::put(at, ids.global[i]);
    collectives::put(at, static_cast<std::uint32_t>(name.size()));
    std::memcpy(at, name.data(), name.size());
  }
  const std::vector<char> received = box.send(comm);
  // Indexed by id minus first_owned, one entry per owned id.
  graph.names.assign(graph.end_owned() - graph.first_owned(), std::string());
  for (const char* at = received.data(); at < received.data() + received.size();) {
    const auto id = collectives::take<NodeId>(at);
    const auto size = collectives::take<std::uint32_t>(at);
    graph.names[id - graph.first_owned()].assign(at, size);
    at += size;
  }
}
