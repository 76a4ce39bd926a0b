// A locality order for the propagation; see node_order.h, and tuning.h for
// what it relies on.
#include "node_order.h"

#include <algorithm>
#include <cstdint>

void NodeOrder::clear() {
  node_at_.clear();
  internal_.clear();
}

void NodeOrder::build(Adjacency& adj, const Tuning& tuning) {
  clear();
  const std::size_t n = adj.size();
  if (!tuning.gather_runs || !tuning.locality_order || n == 0) return;
  if (tuning.choose_by_cost && n < tuning.locality_min_nodes) return;
  number_breadth_first(adj);
  adj = renumbered(adj, node_at_, internal_);
}

void NodeOrder::restore(Adjacency& adj) const {
  if (on()) adj = renumbered(adj, internal_, node_at_);
}

// Breadth first from each node not yet reached, in node order: a node's
// neighbours are numbered together, and next to those of the nodes numbered
// just before, so that the runs a node reads lie in a few stretches of the
// table.
void NodeOrder::number_breadth_first(const Adjacency& adj) {
  const std::size_t n = adj.size();
  constexpr NodeId kUnnumbered = UINT32_MAX;
  internal_.assign(n, kUnnumbered);
  node_at_.resize(n);
  std::size_t numbered = 0;
  for (std::size_t root = 0; root < n; ++root) {
    if (internal_[root] != kUnnumbered) continue;
    std::size_t head = numbered;
    internal_[root] = static_cast<NodeId>(numbered);
    node_at_[numbered++] = static_cast<NodeId>(root);
    while (head < numbered) {
      for (const NodeId u : adj[node_at_[head++]]) {
        if (internal_[u] != kUnnumbered) continue;
        internal_[u] = static_cast<NodeId>(numbered);
        node_at_[numbered++] = u;
      }
    }
  }
}

Adjacency NodeOrder::renumbered(const Adjacency& adj, const std::vector<NodeId>& from,
                                const std::vector<NodeId>& number) {
  const std::size_t n = adj.size();
  Adjacency out;
  out.offsets.assign(n + 1, 0);
  for (std::size_t j = 0; j < n; ++j) out.offsets[j + 1] = out.offsets[j] + adj.degree(from[j]);
  out.targets.resize(adj.targets.size());
  const std::int64_t count = static_cast<std::int64_t>(n);
#pragma omp parallel for schedule(dynamic, 4096)
  for (std::int64_t j = 0; j < count; ++j) {
    NodeId* to = out.targets.data() + out.offsets[static_cast<std::size_t>(j)];
    for (const NodeId u : adj[from[static_cast<std::size_t>(j)]]) *to++ = number[u];
  }
  return out;
}

// Only the spans move: a run stays where it is stored (shared runs stay
// shared), and the first pass writes its table in the internal order.
void NodeOrder::permute(LabelTable& table, const std::vector<NodeId>& from) {
  const std::size_t n = from.size();
  std::vector<WideSpan> spans(n);
  for (std::size_t j = 0; j < n; ++j) spans[j] = {table.begin(from[j]), table.size(from[j])};
  for (std::size_t j = 0; j < n; ++j) table.set_run(static_cast<NodeId>(j), spans[j].begin, spans[j].size);
}
