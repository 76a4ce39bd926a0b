// What the fast pass remembers of each node between iterations, and the
// three speed-ups that feed on it (see tuning.h): the staleness test (a node
// none of whose neighbours moved keeps its labels), single-label bounds (a
// node with one label keeps it while bounds prove it) and pushed moves (the
// changed nodes add their moves to their neighbours' sums, so that the next
// iteration need not read every neighbour's move). History only: it changes
// how much an iteration computes, never what a node gets.
//
// Per pass: begin_pass, then per block find_stale_nodes and clear_moves,
// record for each computed node, bounded_ends; end_pass after the blocks,
// and plan_next once the run goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graph_unweighted.h"
#include "label_table.h"
#include "paged_vector.h"
#include "propagation_step.h"
#include "single_label_bound.h"
#include "tuning.h"
#include "types.h"

class NodeHistory {
 public:
  // Nothing computed yet for n nodes: none has moved or has a bound, and
  // every node is stale.
  void forget(std::size_t n);

  // Fixes the pass's settings for n nodes and `threads` threads.
  void begin_pass(const Tuning& tuning, double p, std::size_t n, std::size_t threads);
  // Where `thread` pushes the moves of this pass; null when it does not.
  float* push_target(std::size_t thread) {
    return push_ ? pushed_[push_generation_].data() + thread * move_.size() : nullptr;
  }

  // Which nodes of [first, last) the step must compute, in stale[0 ..
  // last - first). With `marked_only`, stale[] comes holding 1 for every
  // neighbour of a node the last pass changed and 0 elsewhere: only the
  // marked nodes are looked at, the others keep their labels.
  void find_stale_nodes(const Adjacency& adj, std::size_t first, std::size_t last, char* stale,
                        bool marked_only = false);
  // Before a block's stale nodes are recorded: none of [first, last) moved.
  void clear_moves(std::size_t first, std::size_t last) {
    for (std::size_t v = first; v < last; ++v) move_[v] = 0.0f;
  }
  // A computed node's move, bound and pushes: its labels were `before` and
  // became `after` (`changed` when they differ at all), and `neighbours`
  // lists its neighbours.
  void record(NodeId node, const LabelEntry* before, std::size_t before_size, const LabelEntry* after,
              const StepResult& result, bool changed, NeighbourRange neighbours, float* push_to) {
    const float move = changed ? float_at_least(coefficient_move(before, before_size, after, result.count)) : 0.0f;
    move_[node] = move;
    if (changed && push_to != nullptr) {
      for (const NodeId u : neighbours) push_to[u] += move;
    }
    const bool single = result.count == 1 && after[0].coefficient == 1.0;
    bound_[node] = {can_settle_ && single ? float_at_most(result.maximum) : -1.0f, float_at_least(result.second),
                    0.0f};
  }
  // A twin's record (twin_classes.h): its move and pushes as record's, from
  // its own labels before (`first`'s move when `same_before`: those labels
  // were equal to first's); its bound that of `first`, recorded this pass
  // from the same sums. Returns how the node's bounded entries changed, for
  // bounded_ends.
  std::int64_t record_twin(NodeId node, NodeId first, bool same_before, const LabelEntry* before,
                           std::size_t before_size, const LabelEntry* after, std::size_t after_size, bool changed,
                           NeighbourRange neighbours, float* push_to) {
    const float move = !changed      ? 0.0f
                       : same_before ? move_[first]
                                     : float_at_least(coefficient_move(before, before_size, after, after_size));
    move_[node] = move;
    if (changed && push_to != nullptr) {
      for (const NodeId u : neighbours) push_to[u] += move;
    }
    const std::int64_t was = bound_[node].top >= 0.0f;
    bound_[node] = bound_[first];
    const std::int64_t is = bound_[node].top >= 0.0f;
    return (is - was) * static_cast<std::int64_t>(neighbours.size());
  }
  // The move of a node that the pass does not compute, whose labels change
  // from outside (a ghost copy of another rank's node, mpi/): after the
  // pass, before plan_next.
  void set_move(NodeId node, float move) { move_[node] = move; }
  // Neighbour-list entries of the nodes of [first, last) with a bound.
  std::uint64_t bounded_ends(const Adjacency& adj, std::size_t first, std::size_t last) const {
    std::uint64_t ends = 0;
    for (std::size_t v = first; v < last; ++v) ends += (bound_[v].top >= 0.0f) * adj.degree(static_cast<NodeId>(v));
    return ends;
  }
  // After every block of the pass is computed.
  void end_pass() {
    moves_pushed_ = push_;
    push_generation_ = 1 - push_generation_;
  }
  // Once the run goes on from this pass: its moves become the last ones, and
  // the next pass is planned from `changed_ends` and `bounded_ends`, the
  // neighbour-list entries of the changed and of the bounded nodes;
  // `marked_from_changes` when the pass after the next will look only at
  // the neighbours of the next one's changes.
  void plan_next(const Tuning& tuning, std::uint64_t changed_ends, std::uint64_t bounded_ends,
                 bool marked_from_changes = false);

  // Between passes, the nodes renumbered: node j is the one from[j] was.
  void renumber(const std::vector<NodeId>& from);

  // The run is over: every array goes back, and the next pass starts as
  // after forget.
  void release();

  bool pushes() const { return push_; }
  // Whether the next pass computes every node whatever its neighbours did.
  bool every_node_stale() const { return every_node_stale_; }
  std::size_t node_count() const { return move_before_.size(); }

 private:
  // Per node: how far its coefficients moved in this iteration and in the one
  // before (see coefficient_move; 0 when its labels stayed the same bit for
  // bit, rounded up to float), which tells which nodes must be recomputed.
  PagedVector<float> move_;
  PagedVector<float> move_before_;
  // Per node whose labels are one label with coefficient 1.0 as last
  // computed: that label's sum and the largest other sum then, and how far
  // its neighbours have moved since; each rounded the safe way (see
  // float_at_least).
  struct SingleLabelBound {
    float top = -1.0f;  // below 0: no bound
    float second = 0.0f;
    float drift = 0.0f;
  };
  PagedVector<SingleLabelBound> bound_;
  bool every_node_stale_ = true;  // skip the staleness test in the next iteration
  // When few nodes change, each changed node adds its move to its
  // neighbours' sums as it is computed, in its thread's own array, and the
  // next iteration reads those sums rather than every neighbour's move. Two
  // generations: one is filled while the other is read (and zeroed).
  bool push_moves_ = false;    // the next iteration pushes its moves
  bool moves_pushed_ = false;  // the last iteration pushed its moves
  std::size_t push_generation_ = 0;  // the one being filled
  std::size_t push_threads_ = 0;     // arrays per generation
  PagedVector<float> pushed_[2];     // per generation, [thread * node_count + node]
  // Pushing needs an array per thread, so beyond this many threads the moves
  // are always read.
  static constexpr std::size_t kMaxPushThreads = 8;
  // Fixed for one pass.
  double p_ = 0.0;
  bool can_settle_ = false;   // p allows keeping a single label by its bound
  bool read_pushed_ = false;  // pushed_ holds the neighbours' moves, to be read
  bool push_ = false;         // changed nodes push their moves
};
