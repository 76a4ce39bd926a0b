// Neighbour lists moved into another node order; see lists_renumbered.h.
#include "lists_renumbered.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "paged_vector.h"

namespace {

// Pieces the new places are cut into: the old lists and the pieces are held
// together, so that a piece's slack is all the copy adds.
constexpr std::size_t kPieces = 64;

// Gives back the whole huge pages within [begin, end): what they held is
// read. Both lie in one mapping of the lists' (the array is far larger than
// a page when this is used), or the call does nothing.
void release_read_pages(const NodeId* begin, const NodeId* end) {
  const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(begin) + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  const std::uintptr_t e = reinterpret_cast<std::uintptr_t>(end) / kHugePageBytes * kHugePageBytes;
  if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_DONTNEED);
}

// Each old list, in old order, as its new number and its renumbered
// neighbours, appended to the piece its new place begins in.
std::vector<UnsetPagedVector<NodeId>> read_into_pieces(Adjacency& adj, const PagedVector<std::uint64_t>& offsets,
                                                      const std::vector<NodeId>& number) {
  const std::size_t n = adj.size();
  const std::uint64_t per_piece = offsets[n] / kPieces + 1;
  auto piece_of = [&](std::size_t v) { return offsets[number[v]] / per_piece; };
  std::vector<std::uint64_t> piece_size(kPieces, 0);
  for (std::size_t v = 0; v < n; ++v) piece_size[piece_of(v)] += 1 + adj.degree(static_cast<NodeId>(v));
  std::vector<UnsetPagedVector<NodeId>> pieces(kPieces);
  for (std::size_t p = 0; p < kPieces; ++p) pieces[p].reserve(piece_size[p]);
  const bool mapped = adj.targets.size() * sizeof(NodeId) >= kHugePageBytes;
  const NodeId* const old = adj.targets.data();
  std::uint64_t released = 0;
  for (std::size_t v = 0; v < n; ++v) {
    UnsetPagedVector<NodeId>& piece = pieces[piece_of(v)];
    piece.push_back(number[v]);
    for (const NodeId u : adj[static_cast<NodeId>(v)]) piece.push_back(number[u]);
    const std::uint64_t read = adj.offsets[v + 1];
    if (mapped && (read - released) * sizeof(NodeId) >= kHugePageBytes) {
      release_read_pages(old + released, old + read);
      released = read / (kHugePageBytes / sizeof(NodeId)) * (kHugePageBytes / sizeof(NodeId));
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
  std::vector<UnsetPagedVector<NodeId>> pieces = read_into_pieces(adj, offsets, number);
  UnsetPagedVector<NodeId>().swap(adj.targets);
  adj.offsets.swap(offsets);
  PagedVector<std::uint64_t>().swap(offsets);
  adj.targets.resize(adj.offsets[n]);  // its pages are taken as the pieces are copied
  NodeId* const targets = adj.targets.data();
  const std::int64_t piece_count = static_cast<std::int64_t>(pieces.size());
#pragma omp parallel for schedule(dynamic, 1)
  for (std::int64_t p = 0; p < piece_count; ++p) {
    UnsetPagedVector<NodeId>& piece = pieces[static_cast<std::size_t>(p)];
    const NodeId* at = piece.data();
    const NodeId* const end = at + piece.size();
    while (at < end) {
      const NodeId j = *at++;
      const std::uint64_t degree = adj.degree(j);
      std::memcpy(targets + adj.offsets[j], at, degree * sizeof(NodeId));
      at += degree;
    }
    UnsetPagedVector<NodeId>().swap(piece);
  }
}
