// A locality order for the propagation; see node_order.h, and tuning.h for
// what it relies on.
#include "node_order.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "lists_renumbered.h"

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
  renumber_lists(adj, node_at_, internal_);
}

void NodeOrder::restore(Adjacency& adj) const {
  if (on()) renumber_lists(adj, internal_, node_at_);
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

namespace {

// The label of largest coefficient in a run, the smaller on ties; 0 for an
// empty run (an isolated node: where it goes does not matter).
Label strongest_label(const LabelEntry* run, std::size_t size) {
  Label best = 0;
  double top = -1.0;
  for (std::size_t i = 0; i < size; ++i) {
    if (run[i].coefficient > top) {
      top = run[i].coefficient;
      best = run[i].label;
    }
  }
  return best;
}

// Of every 16th node's neighbour entries, the share numbered within 256 of
// their node under `number` (as they are, when null): a list's runs within a
// few kilobytes of the table, and their history within a few lines.
double near_share(const Adjacency& adj, const std::vector<NodeId>* number) {
  constexpr std::int64_t kNear = 256;
  std::uint64_t near = 0, all = 0;
  for (std::size_t v = 0; v < adj.size(); v += 16) {
    const std::int64_t at = number ? (*number)[v] : static_cast<std::int64_t>(v);
    for (const NodeId u : adj[static_cast<NodeId>(v)]) {
      const std::int64_t d = (number ? (*number)[u] : static_cast<std::int64_t>(u)) - at;
      near += d < kNear && d > -kNear;
    }
    all += adj.degree(static_cast<NodeId>(v));
  }
  return all == 0 ? 0.0 : static_cast<double>(near) / static_cast<double>(all);
}

}  // namespace

// A counting sort by strongest label, which keeps the present order within
// each label.
std::vector<NodeId> NodeOrder::regroup_by_strongest_label(const Adjacency& adj, const LabelTable& labels,
                                                          std::size_t label_numbers, double min_gain) const {
  const std::size_t n = adj.size();
  std::vector<Label> key(n);
  std::vector<std::uint64_t> start(label_numbers + 1, 0);
  std::vector<LabelEntry> buffer;  // a compact run written out
  for (std::size_t v = 0; v < n; ++v) {
    key[v] = strongest_label(labels.plain_run(static_cast<NodeId>(v), buffer), labels.size(static_cast<NodeId>(v)));
    ++start[key[v] + 1];
  }
  for (std::size_t l = 0; l < label_numbers; ++l) start[l + 1] += start[l];
  std::vector<NodeId> from(n), number(n);
  for (std::size_t v = 0; v < n; ++v) {
    const std::uint64_t j = start[key[v]]++;
    from[j] = static_cast<NodeId>(v);
    number[v] = static_cast<NodeId>(j);
  }
  if (near_share(adj, &number) - near_share(adj, nullptr) <= min_gain) return {};
  return from;
}

void NodeOrder::reorder(Adjacency& adj, const std::vector<NodeId>& from) {
  const std::size_t n = adj.size();
  std::vector<NodeId> number(n);
  for (std::size_t j = 0; j < n; ++j) number[from[j]] = static_cast<NodeId>(j);
  renumber_lists(adj, from, number);
  if (!on()) {
    node_at_ = from;
    internal_ = std::move(number);
    return;
  }
  std::vector<NodeId> node_at(n);
  for (std::size_t j = 0; j < n; ++j) node_at[j] = node_at_[from[j]];
  node_at_.swap(node_at);
  for (std::size_t j = 0; j < n; ++j) internal_[node_at_[j]] = static_cast<NodeId>(j);
}

// Only the spans move: a run stays where it is stored (shared runs stay
// shared), and the first pass writes its table in the internal order.
void NodeOrder::permute(LabelTable& table, const std::vector<NodeId>& from) {
  const std::size_t n = from.size();
  if (table.narrow_spans()) {
    PagedVector<NarrowSpan> spans(n);
    for (std::size_t j = 0; j < n; ++j) spans[j] = table.narrow[from[j]];
    table.narrow.swap(spans);
    return;
  }
  PagedVector<WideSpan> spans(n);
  for (std::size_t j = 0; j < n; ++j) spans[j] = table.wide[from[j]];
  table.wide.swap(spans);
}
