// The neighbour lists built in their own room, without a second copy of the
// edges. Every edge is oriented from its smaller end to its larger and held
// as a pair in the lists' array, which has room for exactly two ends per
// edge. Sorted by smaller end, the pairs give each node its "forward" ends;
// packed, they fill the first half. Each node's forward ends then move to
// the end of its list, leaving room in front for the ends that come from
// smaller nodes; walking the nodes in order, each sends its own id into the
// room of its forward neighbours, whose lists lie later, so that a node's
// room is full by the time its turn comes.
#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "adjacency_build.h"

namespace {

// A pair as one word: its smaller end in the low half, its larger in the high.
using Pair = std::uint64_t;
NodeId smaller_end(Pair p) { return static_cast<NodeId>(p); }
NodeId larger_end(Pair p) { return static_cast<NodeId>(p >> 32); }

// The pairs live in the NodeId array: loaded and stored by copy.
Pair load_pair(const NodeId* ends, std::uint64_t i) {
  Pair p;
  std::memcpy(&p, ends + 2 * i, sizeof p);
  return p;
}
void store_pair(NodeId* ends, std::uint64_t i, Pair p) { std::memcpy(ends + 2 * i, &p, sizeof p); }

// The pair of an edge: its ends, smaller first.
Pair oriented(NodeId a, NodeId b) {
  return static_cast<Pair>(std::max(a, b)) << 32 | std::min(a, b);
}

// Copies the chunks into `ends` as oriented pairs, each chunk freed once
// copied.
void copy_pairs(std::vector<EdgeChunk>& chunks, NodeId* ends) {
  std::uint64_t at = 0;
  for (EdgeChunk& chunk : chunks) {
    for (const EdgePair& e : chunk) store_pair(ends, at++, oriented(e.first, e.second));
    EdgeChunk().swap(chunk);
  }
  std::vector<EdgeChunk>().swap(chunks);
}

// Moves the pages of `chunk` to `to` and leaves the chunk's own range
// mapped, empty, for the chunk to free as ever. Only whole pages of a
// mapping of its own (2 MB and more, see paged_vector.h) move, into room
// that is such a mapping too; false where the pages stay.
bool move_chunk_pages(const EdgeChunk& chunk, NodeId* to, std::size_t room_bytes) {
  const std::size_t bytes = chunk.size() * sizeof(EdgePair);
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(chunk.data());
  const bool own_mappings = chunk.capacity() * sizeof(EdgePair) >= kHugePageBytes && room_bytes >= kHugePageBytes;
  if (!own_mappings || bytes == 0 || bytes % page != 0 || from % page != 0 ||
      reinterpret_cast<std::uintptr_t>(to) % page != 0) {
    return false;
  }
  return mremap(const_cast<EdgePair*>(chunk.data()), bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP,
                to) != MAP_FAILED;
}

// Puts the chunks into `ends` as oriented pairs, in order, each chunk freed
// once placed: its pages moved where the kernel can, its bytes copied
// elsewhere; the chunks in parallel, as each has its place.
void place_pairs(std::vector<EdgeChunk>& chunks, NodeId* ends, std::size_t room_bytes, bool parallel) {
  std::vector<std::uint64_t> starts(chunks.size() + 1, 0);
  for (std::size_t c = 0; c < chunks.size(); ++c) starts[c + 1] = starts[c] + chunks[c].size();
  const std::int64_t count = static_cast<std::int64_t>(chunks.size());
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
  for (std::int64_t c = 0; c < count; ++c) {
    EdgeChunk& chunk = chunks[static_cast<std::size_t>(c)];
    const std::uint64_t first = starts[static_cast<std::size_t>(c)];
    if (move_chunk_pages(chunk, ends + 2 * first, room_bytes)) {
      for (std::uint64_t i = first; i < first + chunk.size(); ++i) {
        const Pair p = load_pair(ends, i);
        store_pair(ends, i, oriented(static_cast<NodeId>(p), static_cast<NodeId>(p >> 32)));
      }
    } else {
      std::uint64_t at = first;
      for (const EdgePair& e : chunk) store_pair(ends, at++, oriented(e.first, e.second));
    }
    EdgeChunk().swap(chunk);
  }
  std::vector<EdgeChunk>().swap(chunks);
}

// Counts each node's forward ends into offsets[v + 1] and the ends it gets
// from smaller nodes into `from_smaller`: one thread each, as each writes
// an array of its own.
void count_ends(const NodeId* ends, std::uint64_t pairs, PagedVector<std::uint64_t>& offsets,
                PagedVector<std::uint64_t>& from_smaller, bool parallel) {
  std::uint64_t* const forward = offsets.data() + 1;
  std::uint64_t* const backward = from_smaller.data();
  // The whole team, two of it busy: a smaller team would end the others,
  // and the next region would start them again, which can fail once the
  // reader holds its memory.
#pragma omp parallel for schedule(static, 1) if (parallel)
  for (int half = 0; half < 2; ++half) {
    if (half == 0) {
      for (std::uint64_t i = 0; i < pairs; ++i) ++forward[ends[2 * i]];
    } else {
      for (std::uint64_t i = 0; i < pairs; ++i) ++backward[ends[2 * i + 1]];
    }
  }
}

// Puts the pairs of [first, last) into the buckets key(p) - base, whose
// starts are `heads` (advanced to their ends): each pair is moved straight
// to its bucket, the one it displaces carried on.
template <class Key>
void distribute(NodeId* ends, std::vector<std::uint64_t>& heads, const std::vector<std::uint64_t>& bucket_ends,
                Key key) {
  for (std::size_t b = 0; b < heads.size(); ++b) {
    while (heads[b] < bucket_ends[b]) {
      Pair p = load_pair(ends, heads[b]);
      std::size_t k = key(p);
      while (k != b) {
        const Pair displaced = load_pair(ends, heads[k]);
        store_pair(ends, heads[k]++, p);
        p = displaced;
        k = key(p);
      }
      store_pair(ends, heads[b]++, p);
    }
  }
}

// Sorts the pairs of nodes [first, last) by smaller end, `offsets` holding
// where each node's run starts. Few buckets at a time, so that their heads
// stay in the first cache: a range of many nodes goes into at most 256
// blocks first, each then sorted the same way, blocks in parallel.
void sort_by_smaller_end(NodeId* ends, std::size_t first, std::size_t last, const PagedVector<std::uint64_t>& offsets,
                         bool parallel) {
  constexpr std::size_t kBuckets = 256;
  const std::size_t nodes = last - first;
  if (nodes <= kBuckets) {
    std::vector<std::uint64_t> heads(offsets.begin() + first, offsets.begin() + last);
    std::vector<std::uint64_t> run_ends(offsets.begin() + first + 1, offsets.begin() + last + 1);
    distribute(ends, heads, run_ends, [first](Pair p) { return smaller_end(p) - first; });
    return;
  }
  unsigned shift = 0;
  while ((nodes - 1) >> shift >= kBuckets) ++shift;
  const std::size_t blocks = ((nodes - 1) >> shift) + 1;
  auto start_of_block = [&](std::size_t b) { return offsets[first + std::min(b << shift, nodes)]; };
  std::vector<std::uint64_t> heads(blocks), block_ends(blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    heads[b] = start_of_block(b);
    block_ends[b] = start_of_block(b + 1);
  }
  distribute(ends, heads, block_ends,
             [first, shift](Pair p) { return static_cast<std::size_t>((smaller_end(p) - first) >> shift); });
  const std::int64_t block_count = static_cast<std::int64_t>(blocks);
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
  for (std::int64_t block = 0; block < block_count; ++block) {
    const std::size_t from = first + (static_cast<std::size_t>(block) << shift);
    sort_by_smaller_end(ends, from, std::min(from + (std::size_t{1} << shift), last), offsets, false);
  }
}

// Packs the larger ends into the first half, in pair order. Pair i is read
// before end i is written, and end i lies no later than pair i.
void pack_larger_ends(NodeId* ends, std::uint64_t pairs) {
  for (std::uint64_t i = 0; i < pairs; ++i) ends[i] = larger_end(load_pair(ends, i));
}

// Moves each node's forward ends, packed in node order in the first half,
// to the end of its list, last node first (each moves later, past the
// forward ends not yet moved); makes `offsets` the lists' offsets.
void spread_forward_ends(NodeId* ends, std::size_t n, std::uint64_t pairs, PagedVector<std::uint64_t>& offsets,
                         const PagedVector<std::uint64_t>& from_smaller) {
  std::uint64_t packed_end = pairs, list_end = 2 * pairs;
  for (std::size_t v = n; v-- > 0;) {
    const std::uint64_t packed_start = offsets[v];
    const std::uint64_t forward = packed_end - packed_start;
    const std::uint64_t forward_start = list_end - forward;
    if (forward_start != packed_start) std::memmove(ends + forward_start, ends + packed_start, forward * sizeof(NodeId));
    offsets[v + 1] = list_end;
    list_end = forward_start - from_smaller[v];
    packed_end = packed_start;
  }
  offsets[0] = list_end;  // 0
}

// Each node, in order, sends its id into the room of its forward
// neighbours. The cursors of the neighbours a little ahead are fetched
// meanwhile: the forward ends lie in order, the cursors anywhere.
void fill_from_smaller(NodeId* ends, std::size_t n, const PagedVector<std::uint64_t>& offsets,
                       PagedVector<std::uint64_t>& next) {
  constexpr std::uint64_t kAhead = 16;
  const std::uint64_t total = offsets[n];
  std::uint64_t* const cursor = next.data();
  for (std::size_t u = 0; u < n; ++u) {
    const std::uint64_t end = offsets[u + 1];
    for (std::uint64_t i = cursor[u]; i < end; ++i) {
      if (i + kAhead < total) __builtin_prefetch(cursor + ends[i + kAhead]);
      ends[cursor[ends[i]]++] = static_cast<NodeId>(u);
    }
  }
}

// The fill of fill_from_smaller() on two lanes, each a range of sending
// nodes with about half of the forward ends: the first sends the ids of
// nodes [0, split) into the rooms from their fronts, in order; the second
// those of [split, n) from their backs, last node first, its cursors `back`
// (for nodes split on) starting at the rooms' ends. So each room ends up in
// order, the two parts meeting where they must, and the lanes never read or
// write the same ends: the first keeps to the lists below `split`, the
// second reads only forward ends of its own nodes.
template <class Cursor>
void fill_from_both_ends(NodeId* ends, std::size_t n, std::size_t split, const PagedVector<std::uint64_t>& offsets,
                         PagedVector<std::uint64_t>& next, PagedVector<Cursor>& back, bool parallel) {
#pragma omp parallel for schedule(static, 1) if (parallel)  // the whole team, as count_ends()
  for (int lane = 0; lane < 2; ++lane) {
    if (lane == 0) {
      fill_from_smaller(ends, split, offsets, next);
      continue;
    }
    Cursor* const cursor = back.data();  // of node split + k at k
    for (std::size_t u = n; u-- > split;) {
      // The next node's targets are fetched meanwhile: its cursor still
      // marks where its forward ends start.
      if (u > split) {
        for (std::uint64_t i = cursor[u - 1 - split]; i < offsets[u]; ++i) {
          __builtin_prefetch(cursor + (ends[i] - split));
        }
      }
      for (std::uint64_t i = cursor[u - split]; i < offsets[u + 1]; ++i) {
        ends[--cursor[ends[i] - split]] = static_cast<NodeId>(u);
      }
    }
  }
}

// Where the rooms are filled on two lanes (fill_from_both_ends), in place
// of fill_from_smaller(): `offsets` the lists' offsets, `from_smaller` the
// rooms' sizes, both as spread_forward_ends() leaves them; the lists' ends
// from smaller nodes come out in order, and `from_smaller` holds where the
// first lane's stop. The second lane's cursors take 32 bits where every end
// lies below 2^32, which is nearly always: half the memory they add.
template <class Cursor>
void fill_on_two_lanes_with(NodeId* ends, std::size_t n, std::size_t split, const PagedVector<std::uint64_t>& offsets,
                            PagedVector<std::uint64_t>& from_smaller, bool parallel) {
  PagedVector<Cursor> back(n - split);
  for (std::size_t v = split; v < n; ++v) back[v - split] = static_cast<Cursor>(offsets[v] + from_smaller[v]);
  PagedVector<std::uint64_t>& next = from_smaller;
  std::copy(offsets.begin(), offsets.end() - 1, next.begin());
  fill_from_both_ends(ends, n, split, offsets, next, back, parallel);
}

void fill_on_two_lanes(NodeId* ends, std::size_t n, std::size_t split, const PagedVector<std::uint64_t>& offsets,
                       PagedVector<std::uint64_t>& from_smaller, bool parallel) {
  if (offsets[n] <= UINT32_MAX) {
    fill_on_two_lanes_with<std::uint32_t>(ends, n, split, offsets, from_smaller, parallel);
  } else {
    fill_on_two_lanes_with<std::uint64_t>(ends, n, split, offsets, from_smaller, parallel);
  }
}

// Sorts each list's forward ends, those past its smaller ends, which came
// in order; they start where the first lane's smaller ends stop, `front[v]`,
// or, from `split` on, where the second lane's do, past it.
void sort_forward_ends(NodeId* ends, std::size_t n, std::size_t split, const PagedVector<std::uint64_t>& offsets,
                       const PagedVector<std::uint64_t>& front, bool parallel) {
  const std::int64_t count = static_cast<std::int64_t>(n);
#pragma omp parallel for schedule(dynamic, 4096) if (parallel)
  for (std::int64_t v = 0; v < count; ++v) {
    NodeId* const last = ends + offsets[v + 1];
    NodeId* first = ends + front[v];
    if (static_cast<std::size_t>(v) >= split) {
      first = std::partition_point(first, last, [v](NodeId w) { return w < static_cast<NodeId>(v); });
    }
    std::sort(first, last);
  }
}

}  // namespace

// Leaves every list sorted, repeats and all.
void build_lists_in_place(Adjacency& adj, std::size_t n, EdgeStore& edges, const ListBuild& how, bool parallel) {
  auto& chunks = edges.chunks();
  std::uint64_t pairs = 0;
  for (const auto& chunk : chunks) pairs += chunk.size();
  adj.offsets.assign(n + 1, 0);
  adj.targets.resize(2 * pairs);  // the room of the lists, written before it is read
  if (pairs == 0) return;
  NodeId* const ends = adj.targets.data();
  PagedVector<std::uint64_t> from_smaller(n, 0);
  if (how.move_pages) {
    place_pairs(chunks, ends, adj.targets.capacity() * sizeof(NodeId), parallel);
  } else {
    copy_pairs(chunks, ends);
  }
  count_ends(ends, pairs, adj.offsets, from_smaller, parallel);
  for (std::size_t v = 0; v < n; ++v) adj.offsets[v + 1] += adj.offsets[v];
  // The first node whose forward ends start past half of them.
  const std::size_t split = static_cast<std::size_t>(
      std::lower_bound(adj.offsets.begin(), adj.offsets.begin() + static_cast<std::ptrdiff_t>(n), pairs / 2) -
      adj.offsets.begin());
  sort_by_smaller_end(ends, 0, n, adj.offsets, parallel);
  pack_larger_ends(ends, pairs);
  spread_forward_ends(ends, n, pairs, adj.offsets, from_smaller);
  if (how.fill_on_two_lanes && parallel) {
    fill_on_two_lanes(ends, n, split, adj.offsets, from_smaller, parallel);
    sort_forward_ends(ends, n, split, adj.offsets, from_smaller, parallel);
    return;
  }
  // The ends from smaller nodes: each node's room is filled from its start.
  PagedVector<std::uint64_t>& next = from_smaller;
  std::copy(adj.offsets.begin(), adj.offsets.end() - 1, next.begin());
  fill_from_smaller(ends, n, adj.offsets, next);
  // The ends from smaller nodes came in order; the forward ones are sorted.
  const std::int64_t count = static_cast<std::int64_t>(n);
#pragma omp parallel for schedule(dynamic, 4096) if (parallel)
  for (std::int64_t v = 0; v < count; ++v) std::sort(ends + next[v], ends + adj.offsets[v + 1]);
}
