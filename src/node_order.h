// A locality order for the propagation (Tuning::locality_order). Node ids
// follow the order in which names first appear, often random with respect
// to the graph, so nearly every neighbour's run is read from a line of its
// own. The propagation may number the nodes in any order of its own: the
// step reads each node's neighbours in its list's order, and the lists here
// keep the order of the original ones (ascending original ids), so every sum
// is added up as before; labels are not node ids and stay as they are. The
// tables follow the internal order while the loop runs and go back to node
// order when it ends.
#pragma once

#include <cstddef>
#include <vector>

#include "graph_unweighted.h"
#include "label_table.h"
#include "tuning.h"
#include "types.h"

class NodeOrder {
 public:
  // Builds the order for `adj`, and the lists in it, when the tuning takes
  // it; else the order is node order.
  void build(const Adjacency& adj, const Tuning& tuning);
  void clear();
  bool on() const { return !node_at_.empty(); }

  // The lists in the internal order: the neighbours of internal node x are
  // the internal numbers of the original node's neighbours, in its order.
  const Adjacency& adjacency() const { return adjacency_; }
  // The internal number of node v.
  NodeId internal(NodeId v) const { return on() ? internal_[v] : v; }

  // A table indexed by node id becomes one indexed by internal number, and
  // back; nothing moves while the order is node order.
  void to_internal(LabelTable& table) const {
    if (on()) permute(table, node_at_);
  }
  void to_nodes(LabelTable& table) const {
    if (on()) permute(table, internal_);
  }

 private:
  // table's run for index i moves to index j where from[j] == i.
  static void permute(LabelTable& table, const std::vector<NodeId>& from);
  void number_breadth_first(const Adjacency& adj);
  void build_lists(const Adjacency& adj);

  std::vector<NodeId> node_at_;   // per internal number, the node
  std::vector<NodeId> internal_;  // per node, its internal number
  Adjacency adjacency_;
};
