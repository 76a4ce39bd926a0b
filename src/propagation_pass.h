// The fast propagation pass: one iteration of the step (propagation_step.h)
// over every node, taking the speed-ups of tuning.h. It gathers the
// neighbours' runs of the nodes it computes in groups, shares blocks of
// nodes among threads, keeps the computed runs in a run arena and joins
// them in node order. Which nodes it computes is the per-node history's
// call (node_history.h), and nodes next to long runs go to the bounded
// light runs (light_runs.h); neither changes what a node gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graph_unweighted.h"
#include "label_table.h"
#include "light_runs.h"
#include "node_history.h"
#include "paged_vector.h"
#include "propagation_step.h"
#include "run_arena.h"
#include "tuning.h"
#include "twin_classes.h"
#include "types.h"

// Working memory of one thread of the pass.
struct alignas(64) PropagationScratch {  // own cache lines: one per thread
  StepScratch step;
  std::vector<LabelEntry> gathered;  // the neighbours' entries, in summing order
  std::vector<std::size_t> starts;  // per entry of `ahead`, where its run begins in `gathered`
  std::vector<NodeId> stale_nodes;  // the stale nodes of the block being computed
  std::vector<NodeId> ahead;  // their neighbours, one after another, to gather and read ahead along
  std::vector<std::size_t> first_of;  // per stale node, where its neighbours begin in `ahead`
  float* pushed_moves = nullptr;  // where this thread pushes moves to, if it does
  LightRunScratch light;
  bool skipped_long_run = false;  // the group's gathering left a long run out
  std::vector<NodeId> changed;  // the nodes whose labels this thread changed, when the pass lists them
  std::vector<LabelEntry> before, after;  // a node's compact runs, written out
  RunArena runs;  // the runs this thread computes, until the join copies them
};

class PropagationPass {
 public:
  // Nothing computed yet for n nodes: every node is stale, none has moved or
  // has a bound.
  void reset(std::size_t n);

  // One iteration: new_labels from labels, every node by the step with
  // threshold p. `labels` gets spare entries while the pass reads it.
  void compute(const Adjacency& adj, LabelTable& labels, LabelTable& new_labels, double p, const Tuning& tuning);

  // Once the run goes on from this iteration: its moves become the last
  // ones, and the next pass is planned from what this one cost.
  void plan_next(const Tuning& tuning);

  // Only the nodes below `count` are computed; the others keep their runs
  // (their labels are set from outside, see set_move). All, unless set.
  void set_computed_nodes(std::size_t count) { computed_nodes_ = count; }

  // After compute, before plan_next: v's labels in the table the next pass
  // reads are not those compute gave it, and moved by `move` (see
  // NodeHistory::set_move). Such a move is never pushed: push_moves must be
  // off wherever such nodes are read.
  void set_move(NodeId v, float move) { history_.set_move(v, move); }

  // Between passes: nodes never computed (at or beyond set_computed_nodes)
  // whose runs in the table the next pass reads are one stored run, each
  // pair's node sharing its first's (a first shares no other's). The next
  // pass keeps them shared rather than copying each. Replaced by each call.
  void set_shared_kept_runs(std::vector<TwinClasses::Member> pairs) { shared_kept_ = std::move(pairs); }

  // Every label number of the tables the next pass reads is below `count`
  // (the nodes, unless the labels were renumbered): what each thread's sums
  // need.
  void set_label_numbers(std::size_t count) { label_numbers_ = count; }

  // Whether the pass may store runs of equal coefficients compact
  // (compact_runs.h), in the table it reads and the one it writes, as
  // tuning.compact_equal_runs asks: its caller then reads the tables
  // through plain_run and for_each_label_of, or expands them. Not unless
  // allowed.
  void allow_compact_input(bool allowed) { compact_allowed_ = allowed; }

  // Between passes, the nodes renumbered (node j is the one from[j] was,
  // the graph's lists and the tables renumbered by the caller): the history
  // and the twin classes follow.
  void renumber_nodes(const std::vector<NodeId>& from);

  // Once the loop has ended: every thread's working memory and the per-node
  // history go back before the communities are built (the counts of the last
  // pass stay). A later pass starts as after reset.
  void release_working_memory();

  // The nodes the last pass recomputed (the others kept their labels), and
  // those whose labels it changed.
  std::uint64_t recomputed_nodes() const;
  std::uint64_t changed_nodes() const;
  // Whether the last pass listed the nodes it changed (with delta_counts,
  // when few entries change), and f(node) for each of them, in no order.
  bool listed_changes() const { return count_by_deltas_; }
  template <class F>
  void for_each_changed(F f) const {
    for (const PropagationScratch& acc : scratch_) {
      for (const NodeId v : acc.changed) f(v);
    }
  }

 private:
  struct BlockOutput;
  void set_up(const Tuning& tuning, bool parallel);
  void compute_blocks(const Tuning& tuning, bool parallel);
  void join(bool parallel);
  void list_stale_neighbours(std::size_t first, std::size_t last, const char* stale, PropagationScratch& acc);
  void gather_stale_runs(std::size_t c0, std::size_t c1, PropagationScratch& acc);
  void propagate_block(std::size_t first, std::size_t last, PropagationScratch& acc, BlockOutput& block);
  void propagate_group(std::size_t c0, std::size_t c1, PropagationScratch& acc, BlockOutput& block);
  template <bool kExpandKept>
  void join_block(std::size_t first, std::size_t last, const BlockOutput& block);
  void size_run_chunks(const Tuning& tuning, std::size_t table_entries);
  void compact_input(const Tuning& tuning);
  void plan_compaction(const Tuning& tuning);
  bool takes_threads(const Tuning& tuning) const;
  void forget_last_plan();
  void plan_marks(const Tuning& tuning, std::uint64_t changed_ends, std::uint64_t gathered);
  void mark_changed_neighbours();
  void size_twins();
  void size_shared_kept_runs();
  void copy_twins(bool parallel);

  // What compute works on, for its own duration.
  const Adjacency* adj_ = nullptr;
  LabelTable* labels_ = nullptr;
  LabelTable* new_labels_ = nullptr;
  double p_ = 0.0;
  std::size_t label_numbers_ = 0;  // 0: as many as nodes
  std::size_t computed_nodes_ = SIZE_MAX;

  // Output of one block of nodes. Neighbouring blocks run on different
  // threads, so each has its own cache line.
  struct alignas(64) BlockOutput {
    BlockRuns runs;  // its computed nodes' runs, in node order
    std::uint64_t changed_ends = 0;  // neighbour-list entries of its changed nodes
    std::uint64_t bounded_ends = 0;  // and of its nodes with a single-label bound
    std::uint64_t computed_nodes = 0;  // its stale nodes, which it recomputed
    std::uint64_t changed_nodes = 0;   // those whose labels changed
    std::uint64_t longest_run = 0;     // at least the longest run of its nodes in new_labels
    std::uint64_t own_entries = 0;     // the entries of the runs its nodes store in new_labels
    std::uint64_t entries_begin = 0;   // where they begin there (the join's)
    std::uint64_t changed_entries = 0;  // entries of its changed nodes' runs, before and after
    std::uint64_t gathered_entries = 0;  // the neighbours' entries its computed nodes gathered
    std::uint64_t compact_savings = 0;  // entries its computed runs save compact (or would)
  };
  std::vector<BlockOutput> blocks_;
  std::vector<PropagationScratch> scratch_;  // one per thread
  // Per node, whether this iteration computes it (else it keeps its run);
  // the join marks twins too (propagation_runs.h).
  std::vector<char> stale_;
  TwinClasses twins_;
  std::vector<TwinClasses::Member> shared_kept_;  // see set_shared_kept_runs
  const char* twin_flags_ = nullptr;  // twins_.member_flags() for this pass, null when off
  // The twins' share of the pass's counts.
  std::uint64_t twin_computed_ = 0, twin_changed_ = 0, twin_changed_ends_ = 0, twin_changed_entries_ = 0;
  std::int64_t twin_bounded_ends_ = 0;
  std::uint64_t copied_twin_entries_ = 0;  // what copy_twins has to copy
  std::uint64_t twin_entries_ = 0;  // and the computed twins' entries it compares
  bool share_twins_ = false;  // twins take their first's span, not a copy of its run
  bool twins_equal_ = false;  // every twin's labels are its first's, as from the second pass on
  NodeHistory history_;
  LightRuns light_runs_;
  // The next pass frees new_labels' old entries before it computes: its
  // computed runs will be a large part of a table, as far as this pass tells.
  bool release_output_ = true;
  // The pass lists the nodes it changes, for counts kept by deltas or for
  // the next pass's staleness marks; the next one does, as far as this one
  // tells.
  bool list_changes_ = false;
  bool count_by_deltas_ = false;
  bool list_changes_next_ = false;  // for the counts
  bool list_for_marks_next_ = false;
  // This pass marks its stale candidates from the last one's changes; the
  // next one will, from this one's list.
  bool marks_from_changes_ = false;
  std::vector<char> marked_blocks_;  // per block, whether it holds a mark
  bool marks_from_changes_next_ = false;
  // Entries the next pass will gather and scan, as far as this one tells
  // (threads_by_work); unknown at first.
  std::uint64_t planned_work_ = UINT64_MAX;
  // Fixed for one pass.
  bool prefetch_ = false;  // the graph is large enough to read ahead
  bool narrow_ = false;    // labels' spans are 32-bit
  bool compact_input_ = false;  // some of labels' runs are compact
  bool compact_allowed_ = false;
  bool count_compact_ = false;  // the pass counts what compact runs save (the switch is on)
  bool compact_output_ = false;  // the pass stores its runs of equal coefficients compact
  bool expand_kept_ = false;  // it writes plain, and the table read has compact runs
  // The next pass stores compact runs: this one computed much of the table,
  // and they saved (or would have saved) enough. The first pass does.
  bool compact_next_ = true;
  std::size_t compact_max_labels_ = SIZE_MAX;  // longer runs stay plain (the light runs read them where they lie)
  std::size_t chunk_entries_ = 1;  // entries of each run chunk the threads map
};
