// Community detection over one Graph: rough-core seeding, synchronous
// multi-label propagation with belonging coefficients, and the turning of the
// final labels into communities (contained ones removed, disconnected ones
// split). Results are exact: every walk, tie-break and floating-point
// operation follows one fixed order, whatever the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "community_map.h"
#include "graph_unweighted.h"
#include "label_numbers.h"
#include "label_table.h"
#include "node_order.h"
#include "paged_vector.h"
#include "progress.h"
#include "propagation_pass.h"
#include "tuning.h"
#include "types.h"

// Rough cores, ascending by key; each core's members ascending.
struct RoughCores {
  std::vector<Label> keys;
  std::vector<std::uint64_t> offsets{0};  // members of core i: members[offsets[i] .. offsets[i+1])
  std::vector<NodeId> members;

  std::size_t size() const { return keys.size(); }
  NeighbourRange members_of(std::size_t i) const {
    return {members.data() + offsets[i], members.data() + offsets[i + 1]};
  }
  void clear() {
    keys.clear();
    offsets.assign(1, 0);
    members.clear();
  }
};

class Algorithm {
 public:
  explicit Algorithm(Graph* graph);

  void setp(double value) { p = value; }

  // The whole run: initialise, propagate until the labels settle, report the
  // iteration count, then build, prune and split the communities into `coms`.
  void execute_vanso();

  void initvanso();
  // One propagation iteration over all nodes and its convergence test; true
  // when the run goes on (new_labels then became labels). execute_vanso is
  // initvanso, these iterations until false, then removeSubs and
  // splitDisconnectComs; benchmarks call the steps one by one.
  bool run_iteration();
  void roughcores(RoughCores& out);
  void propagate_vanso(NodeId v);  // one node's new labels, for tests; the run works in passes
  void count();
  void removeSubs();
  void splitDisconnectComs();

  // Writes `coms` to `path` in the "n2c" or "c2n" layout. Returns false (after
  // reporting on stderr) when the file could not be opened or written.
  bool saveResult(std::string path, std::string type);

  CommunityMap coms;
  Graph* graph;
  // The last two iterations' labels: `labels` what the last one read,
  // `new_labels` what it wrote. Between iterations, with renumbering on,
  // both hold numbers that stand for labels (label_of_number tells which, in the
  // same order); once the loop ends they hold the labels themselves.
  LabelTable labels;
  LabelTable new_labels;
  // Per label, the number of nodes of new_labels carrying it (0: absent).
  // Indexed like the tables: by number between iterations, by label after.
  PagedVector<std::uint32_t> label_counts;
  // Per label, the count the convergence test compares against (0: absent);
  // indexed as label_counts is.
  PagedVector<std::uint32_t> min_counts;
  double p = 0.75;
  std::uint32_t min_core_degree = 3;

  std::int64_t iteration_count = 0;
  // How the engine goes about the steps; never what they give.
  Tuning tuning;
  std::ostream* report;  // where the iteration count is written; null for silence
  Progress* progress = nullptr;  // the status line, if any
  // Asked after each iteration that leaves the run unfinished; true ends the
  // run there, with `interrupted` set and `coms` empty.
  std::function<bool()> should_stop;
  bool interrupted = false;
  // For a caller that records the run, told as each step of execute_vanso
  // is reached: the labels seeded, each iteration's pass done (before its
  // convergence test, while labels holds what the pass read and new_labels
  // what it wrote, in the same numbering), removal and splitting begun.
  enum class Step { seeded, iterated, removing, splitting };
  std::function<void(Step)> on_step;

  // The nodes the last iteration recomputed (the others kept their labels),
  // those whose labels it changed (counted by the gathered pass only), and
  // the labels present in what it read.
  std::uint64_t recomputed_nodes() const;
  std::uint64_t changed_nodes() const { return pass_.changed_nodes(); }
  std::size_t labels_present() const { return present_labels_.size(); }
  // The label a number of the tables stands for: they may hold dense ranks
  // between iterations, and hold labels again once the loop ends.
  Label label_of_number(Label number) const { return numbers_.label_of(number); }
  // Where node v's run lies in the tables: between iterations they, and the
  // graph's lists, may follow the propagation's own order (node_order.h),
  // and follow node order again once the loop ends. A run that ends with an
  // exception in the loop leaves them in that order.
  NodeId table_index(NodeId v) const { return tables_in_order_ ? order_.internal(v) : v; }

 private:
  void propagate_plainly();
  bool labels_settled();
  void list_present_labels();
  void restore_labels();
  void order_for_tail();

  // Whether label_counts are those of `labels`, as after an iteration that
  // goes on, so that the next counts can follow by deltas.
  bool counts_follow_labels_ = false;
  // Labels present in `labels`, ascending; the convergence test walks only these.
  std::vector<Label> present_labels_;
  // The speed-ups' state: the fast pass, with the history that tells which
  // nodes to recompute, and the numbers the labels have in the tables.
  PropagationPass pass_;
  LabelNumbers numbers_;
  NodeOrder order_;
  bool tables_in_order_ = false;  // the tables and graph's lists follow order_, not node order
  bool tail_ordered_ = false;     // the tail order was taken in this run
  std::uint64_t recomputed_before_ = 0;  // the nodes the iteration before recomputed
};

// Appends to `piece` the members reached from `node` (not `node` itself), in
// depth-first preorder over ascending neighbour lists, visiting only nodes
// whose mark is `unvisited_member` and setting their mark to
// `unvisited_member + 1`. Returns the number of nodes it marks visited, `node`
// included. Once `stop_at` nodes are marked the walk ends early: a caller that
// knows no more members are unvisited gets the same piece without the
// backtracking. Given the community's members, ascending, a node of more
// than `degree_factor` neighbours per member looks for its next neighbour
// among them: the same piece, sooner.
struct WalkMembers {
  const NodeId* first = nullptr;
  std::uint64_t count = 0;  // 0: walk along the neighbour lists alone
  std::uint64_t degree_factor = 0;
};
std::uint64_t DFS(std::vector<std::uint32_t>& mark, std::uint32_t unvisited_member, const Graph* graph,
                  NodeId node, std::vector<NodeId>& piece, std::uint64_t stop_at = UINT64_MAX,
                  const WalkMembers& members = {});
