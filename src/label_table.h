// A label table: per node id, its labels in ascending order with their
// belonging coefficients, stored as flat runs (one offsets array, one entry
// array). A label and its coefficient share an entry, so reading a
// neighbour's labels touches one cache line rather than two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "types.h"

struct LabelEntry {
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
    single_label.clear();
  }

  // Most nodes carry one label with coefficient exactly 1.0; single_label
  // names it (kNotSingle otherwise), so a reader of such a node needs no
  // second memory access. Call after changing the entries.
  static constexpr Label kNotSingle = UINT32_MAX;
  static Label single_label_of(const LabelEntry* run, std::size_t size) {
    return size == 1 && run[0].coefficient == 1.0 ? run[0].label : kNotSingle;
  }
  void index_singles() {
    const std::size_t n = node_count();
    single_label.resize(n);
    const std::int64_t count = static_cast<std::int64_t>(n);
#pragma omp parallel for schedule(static, 8192) if (count >= 65536)
    for (std::int64_t v = 0; v < count; ++v) {
      single_label[v] = single_label_of(entries.data() + offsets[v], offsets[v + 1] - offsets[v]);
    }
  }
  void clear() { reset(0); }

  std::vector<std::uint64_t> offsets{0};
  std::vector<LabelEntry> entries;
  std::vector<Label> single_label;
};
