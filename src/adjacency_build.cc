#include "adjacency_build.h"

#include <omp.h>

#include <algorithm>
#include <cstring>

namespace {

// Calls visit(lane, end, other end) for both ends of every edge. The chunks
// are shared out among `lanes` lanes in consecutive stretches, the same on
// every call, and each lane runs on one thread: so writes that a lane keeps
// to its own slots need no atomics, and no thread scans edges it does not
// handle.
template <class Visit>
void for_each_end_by_lane(const std::vector<EdgeChunk>& chunks, std::size_t lanes, Visit visit) {
  const std::int64_t lane_count = static_cast<std::int64_t>(lanes);
#pragma omp parallel for schedule(static, 1) if (lanes > 1)
  for (std::int64_t lane = 0; lane < lane_count; ++lane) {
    const std::size_t l = static_cast<std::size_t>(lane);
    for (std::size_t c = chunks.size() * l / lanes; c < chunks.size() * (l + 1) / lanes; ++c) {
      for (const EdgePair& e : chunks[c]) {
        visit(l, e.first, e.second);
        visit(l, e.second, e.first);
      }
    }
  }
}

// Sorts every list unless `sorted`, removes its repeats, then packs the
// lists; returns the number of ends left.
std::uint64_t sort_and_pack(Adjacency& adj, std::size_t n, bool sorted, bool parallel) {
  NodeId* const targets = adj.targets.data();
  const std::int64_t count = static_cast<std::int64_t>(n);
  std::vector<std::uint64_t> unique_length(n);
#pragma omp parallel for schedule(dynamic, 4096) if (parallel)
  for (std::int64_t v = 0; v < count; ++v) {
    NodeId* first = targets + adj.offsets[v];
    NodeId* last = targets + adj.offsets[v + 1];
    if (!sorted) std::sort(first, last);
    unique_length[v] = static_cast<std::uint64_t>(std::unique(first, last) - first);
  }
  std::uint64_t write = 0;
  for (std::size_t v = 0; v < n; ++v) {
    const std::uint64_t read = adj.offsets[v];
    if (read != write) std::memmove(targets + write, targets + read, unique_length[v] * sizeof(NodeId));
    adj.offsets[v] = write;
    write += unique_length[v];
  }
  adj.offsets[n] = write;
  adj.targets.resize(write);
  // Give back the room of removed repeats when it is worth a copy.
  if (adj.targets.capacity() - write > write / 4) adj.targets.shrink_to_fit();
  return write;
}

// Scatters the stored edges into newly allocated lists.
void scatter(Adjacency& adj, std::size_t n, EdgeStore& edges, bool parallel) {
  // Degrees are counted here rather than while reading: tight loops of
  // independent increments overlap their cache misses far better.
  adj.offsets.assign(n + 1, 0);
  auto& chunks = edges.chunks();
  const std::int64_t count = static_cast<std::int64_t>(n);
  // Each lane counts its ends in slots of its own, which then become its
  // cursors: lane 0's ends of a node come first, then lane 1's, and the sort
  // puts every list in order anyway.
  const std::size_t lanes =
      parallel ? std::min(chunks.size(), static_cast<std::size_t>(std::max(1, omp_get_max_threads()))) : 1;
  std::vector<PagedVector<std::uint64_t>> lane_slots(lanes, PagedVector<std::uint64_t>(n, 0));
  std::vector<std::uint64_t*> slots_of(lanes);
  for (std::size_t l = 0; l < lanes; ++l) slots_of[l] = lane_slots[l].data();
  std::uint64_t* const* const slots = slots_of.data();
  for_each_end_by_lane(chunks, lanes, [slots](std::size_t lane, NodeId v, NodeId) { ++slots[lane][v]; });
#pragma omp parallel for schedule(static) if (parallel)
  for (std::int64_t v = 0; v < count; ++v) {
    std::uint64_t degree = 0;
    for (std::size_t l = 0; l < lanes; ++l) degree += slots[l][v];
    adj.offsets[static_cast<std::size_t>(v) + 1] = degree;
  }
  for (std::size_t v = 0; v < n; ++v) adj.offsets[v + 1] += adj.offsets[v];
#pragma omp parallel for schedule(static) if (parallel)
  for (std::int64_t v = 0; v < count; ++v) {
    std::uint64_t next = adj.offsets[static_cast<std::size_t>(v)];
    for (std::size_t l = 0; l < lanes; ++l) {
      const std::uint64_t ends = slots[l][v];
      slots[l][v] = next;
      next += ends;
    }
  }
  adj.targets.resize(adj.offsets[n]);  // every slot is written next
  NodeId* targets = adj.targets.data();
  for_each_end_by_lane(chunks, lanes,
                       [targets, slots](std::size_t lane, NodeId v, NodeId w) { targets[slots[lane][v]++] = w; });
  std::vector<EdgeChunk>().swap(chunks);
}

}  // namespace

void build_lists_in_place(Adjacency& adj, std::size_t n, EdgeStore& edges, const ListBuild& how, bool parallel);

std::uint64_t build_adjacency(Adjacency& adj, std::size_t n, EdgeStore& edges, const ListBuild& how) {
  // Small inputs are not worth waking a second thread.
  const bool parallel = edges.chunks().size() > 1;
  if (how.in_place) {
    build_lists_in_place(adj, n, edges, how, parallel);
  } else {
    scatter(adj, n, edges, parallel);
  }
  return sort_and_pack(adj, n, how.in_place, parallel) >> 1;
}
