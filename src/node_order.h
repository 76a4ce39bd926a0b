// A locality order for the propagation (Tuning::locality_order). Node ids
// follow the order in which names first appear, often random with respect
// to the graph, so nearly every neighbour's run is read from a line of its
// own. The propagation may number the nodes in any order of its own: the
// step reads each node's neighbours in its list's order, and the renumbered
// lists keep the order of the original ones (ascending original ids), so
// every sum is added up as before; labels are not node ids and stay as they
// are. The graph's lists and the tables follow the internal order while the
// loop runs and go back to node order when it ends.
#pragma once

#include <cstddef>
#include <vector>

#include "graph_unweighted.h"
#include "label_table.h"
#include "tuning.h"
#include "types.h"

class NodeOrder {
 public:
  // Finds the order for `adj`, when the tuning takes it, and renumbers
  // adj's lists into it; else the order is node order and adj stays as it
  // is. The lists are held about once meanwhile (lists_renumbered.h).
  void build(Adjacency& adj, const Tuning& tuning);
  // adj's lists back in node order, as they were before build.
  void restore(Adjacency& adj) const;
  void clear();
  bool on() const { return !node_at_.empty(); }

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

  // Once more, on top of the order in force (Tuning::tail_order): the nodes
  // grouped by the label of largest coefficient in `labels` (the smaller on
  // ties), groups in label order, each group in its present order; labels
  // are below `label_numbers`. Returns `from`: internal number j would be
  // the one from[j] is; or nothing, when it would bring no more than
  // `min_gain` of the neighbour entries near their nodes (near_share).
  std::vector<NodeId> regroup_by_strongest_label(const Adjacency& adj, const LabelTable& labels,
                                                 std::size_t label_numbers, double min_gain) const;
  // Takes the order `from` on top of the one in force; adj's lists follow.
  // Whoever keeps state by internal number follows it (move_runs for the
  // tables).
  void reorder(Adjacency& adj, const std::vector<NodeId>& from);
  // table's run for index from[j] moves to index j.
  static void move_runs(LabelTable& table, const std::vector<NodeId>& from) { permute(table, from); }

 private:
  // table's run for index i moves to index j where from[j] == i.
  static void permute(LabelTable& table, const std::vector<NodeId>& from);
  void number_breadth_first(const Adjacency& adj);

  std::vector<NodeId> node_at_;   // per internal number, the node
  std::vector<NodeId> internal_;  // per node, its internal number
};
