// The fast propagation pass: one iteration of the step (propagation_step.h)
// over every node, taking the speed-ups of tuning.h. It computes only the
// nodes whose labels can change, fetches their neighbours' runs in groups,
// shares blocks of nodes among threads, and renumbers the labels still
// present; what each of these relies on is listed in tuning.h. Its state is
// history only (how far each node moved, its bounds, the moves pushed): it
// changes how much an iteration computes, never what a node gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "graph_unweighted.h"
#include "label_table.h"
#include "paged_vector.h"
#include "propagation_step.h"
#include "run_arena.h"
#include "tuning.h"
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
  // Bounded light runs: per label, the node it was last marked for, and the
  // labels that may be kept by the node being computed.
  std::vector<std::uint32_t> candidate_mark;
  std::uint32_t mark = 0;
  std::vector<Label> candidates;
  bool skipped_long_run = false;  // the group's gathering left a long run out
  RunArena runs;  // the runs this thread computes, until the join copies them
};

class PropagationPass {
 public:
  // Nothing computed yet for n nodes: every node is stale, none has moved or
  // has a bound, and labels stand for themselves.
  void reset(std::size_t n);

  // One iteration: new_labels from labels, every node by the step with
  // threshold p. `labels` gets spare entries while the pass reads it.
  void compute(const Adjacency& adj, LabelTable& labels, LabelTable& new_labels, double p, const Tuning& tuning);

  // Once the run goes on from this iteration: its moves become the last
  // ones, and the next pass is planned from what this one cost.
  void plan_next(const Tuning& tuning);

  // The nodes the last pass recomputed (the others kept their labels), and
  // those whose labels it changed.
  std::uint64_t recomputed_nodes() const;
  std::uint64_t changed_nodes() const;

  // Renumbers the labels of `labels` densely in label order when few of the
  // numbers in use are still present (see tuning.h); `present` is ascending
  // and holds the labels present, each array of `counts` is indexed by label
  // and 0 at any other. All follow the new numbers.
  void renumber_labels(const Tuning& tuning, LabelTable& labels, std::vector<Label>& present,
                       std::initializer_list<PagedVector<std::uint32_t>*> counts);
  // The label a number of the tables stands for.
  Label label_of(Label number) const { return label_of_rank_.empty() ? number : label_of_rank_[number]; }
  // Whether the tables hold numbers other than labels, and how many numbers
  // there are then.
  bool renumbered() const { return !label_of_rank_.empty(); }
  std::size_t number_count() const { return label_of_rank_.size(); }
  // The tables hold labels again.
  void forget_numbers() { label_of_rank_.clear(); }

 private:
  struct BlockOutput;
  void forget_history(std::size_t n);
  void find_stale_nodes(std::size_t first, std::size_t last, char* stale);
  void list_stale_neighbours(std::size_t first, std::size_t last, const char* stale, PropagationScratch& acc);
  void gather_stale_runs(std::size_t c0, std::size_t c1, PropagationScratch& acc);
  void propagate_block(std::size_t first, std::size_t last, PropagationScratch& acc, BlockOutput& block);
  void propagate_group(std::size_t c0, std::size_t c1, PropagationScratch& acc, BlockOutput& block);
  void join_block(std::size_t first, std::size_t last, const LabelEntry* computed);
  StepResult step_next_to_long_runs(std::size_t c, std::size_t listed_before, PropagationScratch& acc,
                                    RunArena& out);
  bool step_bounding_light_runs(std::size_t first, std::size_t last, const NodeId* neighbour, PropagationScratch& acc,
                                RunArena& out, StepResult& result);
  void find_largest_coefficients(bool parallel);
  std::size_t rank_count(std::size_t node_count) const;

  // What compute works on, for its own duration.
  const Adjacency* adj_ = nullptr;
  LabelTable* labels_ = nullptr;
  LabelTable* new_labels_ = nullptr;
  double p_ = 0.0;

  // Output of one block of nodes. Neighbouring blocks run on different
  // threads, so each has its own cache line.
  struct alignas(64) BlockOutput {
    BlockRuns runs;  // its computed nodes' runs, in node order
    std::uint64_t changed_ends = 0;  // neighbour-list entries of its changed nodes
    std::uint64_t bounded_ends = 0;  // and of its nodes with a single-label bound
    std::uint64_t computed_nodes = 0;  // its stale nodes, which it recomputed
    std::uint64_t changed_nodes = 0;   // those whose labels changed
    std::uint64_t longest_run = 0;     // at least the longest run of its nodes in new_labels
  };
  std::vector<BlockOutput> blocks_;
  std::vector<PropagationScratch> scratch_;  // one per thread
  // Per node: how far its coefficients moved in this iteration and in the one
  // before (see coefficient_move; 0 when its labels stayed the same bit for
  // bit, rounded up to float), which tells which nodes must be recomputed.
  PagedVector<float> move_;
  PagedVector<float> move_before_;
  // Per node, whether this iteration computes it (else it keeps its run).
  std::vector<char> stale_;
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
  // The next pass frees new_labels' old entries before it computes: its
  // computed runs will be a large part of a table, as far as this pass tells.
  bool release_output_ = true;
  // Bounded light runs: whether `labels` may hold a long run (unknown after
  // a reset), and per node with a long run its largest coefficient, rounded
  // up (set at the start of a pass that bounds).
  bool may_hold_long_runs_ = true;
  std::size_t long_run_entries_ = 0;  // tuning.long_run_min_entries, for the pass
  bool choose_by_cost_ = true;        // tuning.choose_by_cost, for the pass
  PagedVector<float> largest_coefficient_;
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
  struct Settings {
    bool can_settle = false;   // p allows keeping a single label by its bound
    bool prefetch = false;     // the graph is large enough to read ahead
    bool narrow = false;       // labels.narrow holds the offsets
    bool read_pushed = false;  // pushed_ holds the neighbours' moves, to be read
    bool push = false;         // changed nodes push their moves
    bool bound_light = false;  // long runs are not gathered; nodes next to them bound their labels
  } settings_;

  // Per number in the tables, the label it stands for; empty while labels
  // stand for themselves.
  std::vector<Label> label_of_rank_;
};
