// Node ids shared among the threads of a parallel region in equal ranges, so
// that writes indexed by a node id need no atomics.
#pragma once

#include <omp.h>

#include <cstddef>

#include "types.h"

struct OwnedNodes {
  NodeId lo, hi;
  bool owns(NodeId v) const { return v - lo < hi - lo; }
};

// The calling thread's range of the node ids 0 .. n - 1.
inline OwnedNodes owned_nodes(std::size_t n) {
  const std::size_t threads = static_cast<std::size_t>(omp_get_num_threads());
  const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
  return {static_cast<NodeId>(n * t / threads), static_cast<NodeId>(n * (t + 1) / threads)};
}
