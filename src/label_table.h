// A label table: per node id, its labels in ascending order with their
// belonging coefficients, stored as flat runs (one offsets array, one entry
// array). A label and its coefficient share an entry, so reading a
// neighbour's labels touches one cache line rather than two. Entries are
// packed to 12 bytes: the table is read at random, so its size is what the
// caches see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "paged_vector.h"
#include "types.h"

struct __attribute__((packed)) LabelEntry {
  Label label;
  double coefficient;
};

class LabelTable {
 public:
  std::size_t node_count() const { return offsets.size() - 1; }
  std::size_t entry_count() const { return entries.size(); }
  std::uint64_t begin(NodeId v) const { return offsets[v]; }
  std::uint64_t end(NodeId v) const { return offsets[v + 1]; }
  std::size_t size(NodeId v) const { return static_cast<std::size_t>(offsets[v + 1] - offsets[v]); }

  // `nodes` empty elements.
  void reset(std::size_t nodes) {
    offsets.assign(nodes + 1, 0);
    entries.clear();
    narrow.clear();
  }
  void clear() { reset(0); }

  // Entries the propagation step may read past the last run.
  static constexpr std::size_t kSpareEntries = 4;

  // The offsets again in 32 bits when the entries allow it (empty
  // otherwise): the propagation step reads them for every neighbour, and half
  // the size keeps more of them in the caches. Call after changing offsets.
  void narrow_offsets() {
    narrow.clear();
    if (offsets.back() + kSpareEntries > UINT32_MAX) return;
    narrow.assign(offsets.begin(), offsets.end());
  }

  PagedVector<std::uint64_t> offsets{0};
  // Grown without zeroing: whoever grows it writes the entries (the spare
  // ones past the last run are only ever copied, never used).
  UnsetPagedVector<LabelEntry> entries;
  PagedVector<std::uint32_t> narrow;  // see narrow_offsets
};
