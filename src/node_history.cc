// The fast pass's per-node history; see node_history.h, and tuning.h for
// what each of its speed-ups relies on.
#include "node_history.h"

#include <algorithm>
#include <cfloat>
#include <utility>

void NodeHistory::forget(std::size_t n) {
  move_before_.assign(n, 0.0f);
  bound_.assign(n, SingleLabelBound{});
  every_node_stale_ = true;
  push_moves_ = false;
  moves_pushed_ = false;
  pushed_[0].clear();
  pushed_[1].clear();
}

void NodeHistory::release() {
  PagedVector<float>().swap(move_);
  PagedVector<float>().swap(move_before_);
  PagedVector<SingleLabelBound>().swap(bound_);
  PagedVector<float>().swap(pushed_[0]);
  PagedVector<float>().swap(pushed_[1]);
  push_threads_ = 0;
}

namespace {

template <class T>
void move_by(PagedVector<T>& values, const std::vector<NodeId>& from, std::size_t offset = 0) {
  PagedVector<T> moved(from.size());
  for (std::size_t j = 0; j < from.size(); ++j) moved[j] = values[offset + from[j]];
  std::copy(moved.begin(), moved.end(), values.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

// What the next pass reads: the moves before, the bounds and the pushed
// moves of every thread (move_ is rewritten by every pass before it is read).
void NodeHistory::renumber(const std::vector<NodeId>& from) {
  const std::size_t n = from.size();
  if (move_before_.size() != n) return;  // forgotten: nothing to keep
  move_by(move_before_, from);
  move_by(bound_, from);
  for (PagedVector<float>& pushed : pushed_) {
    for (std::size_t at = 0; at + n <= pushed.size(); at += n) move_by(pushed, from, at);
  }
}

void NodeHistory::begin_pass(const Tuning& tuning, double p, std::size_t n, std::size_t threads) {
  if (move_before_.size() != n) forget(n);
  move_.resize(n);
  p_ = p;
  // The bounds refine the staleness test; see keeps_single_label for p.
  can_settle_ = tuning.staleness_test && tuning.single_label_bounds && p > 0.0 && p <= 1.0;
  push_ = push_moves_ && threads <= kMaxPushThreads;
  read_pushed_ = moves_pushed_;
  if (push_ && pushed_[0].size() != threads * n) {
    // First pushed pass, or the threads changed: nothing to read yet.
    push_threads_ = threads;
    pushed_[0].assign(threads * n, 0.0f);
    pushed_[1].assign(threads * n, 0.0f);
    read_pushed_ = false;
  }
}

namespace {

bool any_moved(NeighbourRange nodes, const PagedVector<float>& move) {
  for (const NodeId u : nodes) {
    if (move[u] > 0.0f) return true;
  }
  return false;
}

double total_move(NeighbourRange nodes, const PagedVector<float>& move) {
  double total = 0.0;
  for (const NodeId u : nodes) total += move[u];
  return total;
}

}  // namespace

// Those some neighbour of which changed in the last iteration (the step is a
// pure function of the neighbours' labels), except a node with one label
// whose bound shows that it keeps it. A node no neighbour of which moved has
// a total move of 0 and no pushes, so looking at it changes nothing unless
// every node is stale: `marked_only` passes over it.
void NodeHistory::find_stale_nodes(const Adjacency& adj, std::size_t first, std::size_t last, char* stale,
                                   bool marked_only) {
  const std::size_t n = adj.size();
  float* const pushed_moves = pushed_[1 - push_generation_].data();
  for (std::size_t v = first; v < last; ++v) {
    if (marked_only && stale[v - first] == 0) continue;
    const NeighbourRange neighbours = adj[static_cast<NodeId>(v)];
    SingleLabelBound& bound = bound_[v];
    const bool bounded = can_settle_ & (bound.top >= 0.0f);
    if (!read_pushed_) {
      if (bounded) {
        const double moved = total_move(neighbours, move_before_);
        if (moved > 0.0) bound.drift = float_at_least(bound.drift + moved);
        stale[v - first] = moved > 0.0 && !keeps_single_label(p_, bound.top, bound.second, bound.drift, neighbours.size());
      } else {
        stale[v - first] = every_node_stale_ || any_moved(neighbours, move_before_);
      }
      continue;
    }
    // Float sums of up to degree terms in all, rounded up here so that they
    // bound the moves as total_move's sum does.
    double pushed = 0.0;
    for (std::size_t t = 0; t < push_threads_; ++t) {
      float& sum = pushed_moves[t * n + v];
      pushed += sum;
      sum = 0.0f;
    }
    const double moved = pushed * (1.0 + 2.0 * static_cast<double>(neighbours.size()) * FLT_EPSILON);
    // With the moves at hand, both cases are worked out and combined without
    // branches: which nodes have a bound, and which moved, follow no pattern.
    // A drift that did not move stays as it was, and an unbounded node's
    // drift is never read.
    bound.drift = float_at_least(bound.drift + moved);
    const bool keeps = keeps_single_label(p_, bound.top, bound.second, bound.drift, neighbours.size());
    const bool moved_at_all = moved > 0.0;
    stale[v - first] = (moved_at_all & !(bounded & keeps)) | (!bounded & every_node_stale_);
  }
}

void NodeHistory::plan_next(const Tuning& tuning, std::uint64_t changed_ends, std::uint64_t bounded_ends,
                            bool marked_from_changes) {
  std::swap(move_, move_before_);
  // With more changed neighbours than nodes nearly every node is stale, and
  // looking for the few that are not costs more than computing them.
  every_node_stale_ = !tuning.staleness_test || (tuning.choose_by_cost && changed_ends > move_.size());
  // Pushing costs a write per neighbour of a changed node, reading a read
  // per neighbour of a bounded node. The next iteration pushes when that is
  // fewer, as far as this one tells.
  // A marked node reads its neighbours' moves, often every one (a bound's
  // drift sums them all), or one sum per thread that its changed
  // neighbours pushed, writes as many as the marks themselves: on a small
  // graph, where the moves are in the caches either way, the sums are read
  // fewer times.
  const bool large = move_.size() >= tuning.push_min_nodes;
  const bool pays = !tuning.choose_by_cost || (large ? changed_ends < bounded_ends : marked_from_changes);
  push_moves_ = tuning.staleness_test && tuning.push_moves && (large || marked_from_changes) && pays;
}
