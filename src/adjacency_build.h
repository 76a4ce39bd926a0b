// Building the neighbour lists from the edges the reader stored: the ends of
// every edge put in their nodes' lists, each list sorted, its repeats
// removed, and the lists packed.
#pragma once

#include <cstddef>
#include <vector>

#include "graph_unweighted.h"  // Adjacency
#include "paged_vector.h"
#include "types.h"

struct EdgePair {
  NodeId first;
  NodeId second;
};

// A chunk of a million edges is a mapping of its own (paged_vector.h), so
// that freeing it hands its memory back at once: from the heap, once the
// allocator has seen large blocks freed, it would stay with the process.
using EdgeChunk = PagedVector<EdgePair>;

// Edges in fixed-size chunks: no doubling copies while reading, and each chunk
// can be freed as soon as its edges have gone into the adjacency.
class EdgeStore {
 public:
  explicit EdgeStore(std::size_t chunk) : chunk_(chunk > 0 ? chunk : 1) {}
  void push(NodeId a, NodeId b) {
    if (chunks_.empty() || chunks_.back().size() == chunk_) {
      chunks_.emplace_back();
      chunks_.back().reserve(chunk_);
    }
    chunks_.back().push_back({a, b});
  }
  std::vector<EdgeChunk>& chunks() { return chunks_; }

 private:
  std::size_t chunk_;
  std::vector<EdgeChunk> chunks_;
};

// How the lists are built; every way gives the same lists.
struct ListBuild {
  // The edges are put into the room of the lists and turned into them
  // there, so that they are never held twice; otherwise they are scattered
  // into newly allocated lists.
  bool in_place = true;
  // In place: chunks of whole pages have their pages moved into the lists'
  // room rather than their bytes copied, so that room takes no fresh
  // (zeroed) pages, and the chunks are oriented on several threads.
  bool move_pages = true;
  // In place: the rooms for the ends from smaller nodes are filled on two
  // threads, each sending the ids of a range of nodes.
  bool fill_on_two_lanes = true;
};

// The adjacency of nodes 0 .. n - 1 (every end below n, no edge from a node
// to itself), emptying `edges`; returns the number of distinct edges.
std::uint64_t build_adjacency(Adjacency& adj, std::size_t n, EdgeStore& edges, const ListBuild& how);
