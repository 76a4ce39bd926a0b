// Neighbour lists moved into another node order; see lists_renumbered.h.
#include "lists_renumbered.h"

#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "paged_vector.h"

namespace {

// Pieces the new places are cut into, per reading thread: the old lists and
// the pieces are held together, so that a piece's slack is all the copy adds.
constexpr std::size_t kPieces = 16;
constexpr std::uint64_t kIdsPerPage = kHugePageBytes / sizeof(NodeId);

// Ids appended in order to a mapping of small pages: the room not yet
// written takes no memory (the 2 MB page each piece is filling would, times
// the pieces), and freeing gives the memory back at once.
class Piece {
 public:
  Piece() = default;
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;
  ~Piece() { release(); }
  void reserve(std::size_t ids) {
    bytes_ = std::max<std::size_t>(ids, 1) * sizeof(NodeId);
    begin_ = end_ = static_cast<NodeId*>(map_pages(bytes_));
    if (bytes_ >= kHugePageBytes) madvise(begin_, mapped_bytes(bytes_), MADV_NOHUGEPAGE);
  }
  void push_back(NodeId id) { *end_++ = id; }
  const NodeId* begin() const { return begin_; }
  const NodeId* end() const { return end_; }
  void release() {
    if (begin_ != nullptr) unmap_pages(begin_, bytes_);
    begin_ = end_ = nullptr;
  }

 private:
  NodeId* begin_ = nullptr;
  NodeId* end_ = nullptr;
  std::size_t bytes_ = 0;
};

// Gives back the whole huge pages within [begin, end): what they held is
// read. Both lie in one mapping of the lists' (the array is far larger than
// a page when this is used), or the call does nothing.
void release_read_pages(const NodeId* begin, const NodeId* end) {
  const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(begin) + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  const std::uintptr_t e = reinterpret_cast<std::uintptr_t>(end) / kHugePageBytes * kHugePageBytes;
  if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_DONTNEED);
}

// Pieces by reading thread, then by range of new places: of[t * kPieces + p].
struct Pieces {
  std::size_t threads = 0;
  std::vector<Piece> of;
};

// The first old node of each thread's stretch of lists, about equal in ids.
std::vector<std::size_t> stretches(const Adjacency& adj, std::size_t threads) {
  std::vector<std::size_t> first(threads + 1, adj.size());
  first[0] = 0;
  for (std::size_t t = 1; t < threads; ++t) {
    const std::uint64_t at = adj.offsets[adj.size()] / threads * t;
    first[t] = static_cast<std::size_t>(std::upper_bound(adj.offsets.begin(), adj.offsets.end() - 1, at) -
                                        adj.offsets.begin()) - 1;
    first[t] = std::max(first[t], first[t - 1]);
  }
  return first;
}

// Each old list, in old order, as its new number and its renumbered
// neighbours, appended to its thread's piece for where its new place begins;
// each thread gives back the pages of its stretch as it reads them.
Pieces read_into_pieces(Adjacency& adj, const PagedVector<std::uint64_t>& offsets, const std::vector<NodeId>& number) {
  const std::size_t n = adj.size();
  Pieces pieces;
  pieces.threads = static_cast<std::size_t>(omp_get_max_threads());
  pieces.of = std::vector<Piece>(pieces.threads * kPieces);
  const std::vector<std::size_t> first = stretches(adj, pieces.threads);
  const std::uint64_t per_piece = offsets[n] / kPieces + 1;
  auto piece_of = [&](std::size_t v) { return offsets[number[v]] / per_piece; };
  const bool mapped = adj.targets.size() * sizeof(NodeId) >= kHugePageBytes;
  const NodeId* const old = adj.targets.data();
  const std::int64_t threads = static_cast<std::int64_t>(pieces.threads);
#pragma omp parallel for schedule(static, 1)
  for (std::int64_t t = 0; t < threads; ++t) {
    const std::size_t begin = first[static_cast<std::size_t>(t)], end = first[static_cast<std::size_t>(t) + 1];
    Piece* const own = pieces.of.data() + static_cast<std::size_t>(t) * kPieces;
    std::uint64_t size[kPieces] = {};
    for (std::size_t v = begin; v < end; ++v) size[piece_of(v)] += 1 + adj.degree(static_cast<NodeId>(v));
    for (std::size_t p = 0; p < kPieces; ++p) own[p].reserve(size[p]);
    std::uint64_t released = adj.offsets[begin];
    for (std::size_t v = begin; v < end; ++v) {
      Piece& piece = own[piece_of(v)];
      piece.push_back(number[v]);
      for (const NodeId u : adj[static_cast<NodeId>(v)]) piece.push_back(number[u]);
      const std::uint64_t read = adj.offsets[v + 1];
      if (mapped && (read - released) * sizeof(NodeId) >= kHugePageBytes) {
        release_read_pages(old + released, old + read);
        // From the page it ended in, which the next call rounds up past
        // where it holds lists of another stretch.
        released = std::max(adj.offsets[begin], read / kIdsPerPage * kIdsPerPage);
      }
    }
  }
  return pieces;
}

}  // namespace

void renumber_lists(Adjacency& adj, const std::vector<NodeId>& from, const std::vector<NodeId>& number) {
  const std::size_t n = adj.size();
  PagedVector<std::uint64_t> offsets(n + 1);
  offsets[0] = 0;
  for (std::size_t j = 0; j < n; ++j) offsets[j + 1] = offsets[j] + adj.degree(from[j]);
  Pieces pieces = read_into_pieces(adj, offsets, number);
  UnsetPagedVector<NodeId>().swap(adj.targets);
  adj.offsets.swap(offsets);
  PagedVector<std::uint64_t>().swap(offsets);
  adj.targets.resize(adj.offsets[n]);  // its pages are taken as the pieces are copied
  NodeId* const targets = adj.targets.data();
  const std::int64_t piece_count = static_cast<std::int64_t>(kPieces);
#pragma omp parallel for schedule(dynamic, 1)
  for (std::int64_t p = 0; p < piece_count; ++p) {
    for (std::size_t t = 0; t < pieces.threads; ++t) {
      Piece& piece = pieces.of[t * kPieces + static_cast<std::size_t>(p)];
      for (const NodeId* at = piece.begin(); at < piece.end();) {
        const NodeId j = *at++;
        const std::uint64_t degree = adj.degree(j);
        // Without edges there is no target array at all to copy into.
        if (degree != 0) std::memcpy(targets + adj.offsets[j], at, degree * sizeof(NodeId));
        at += degree;
      }
      piece.release();
    }
  }
}
