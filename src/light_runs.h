// Bounded light runs (see tuning.h): a node next to long runs of small
// coefficients, a hub's early in a run, sums the short runs first and
// searches the long ones only for the labels a bound cannot drop. The pass
// leaves long runs out of its gathering when this is on, and hands the
// nodes next to them here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "label_table.h"
#include "paged_vector.h"
#include "propagation_step.h"
#include "run_arena.h"
#include "tuning.h"
#include "types.h"

// Working memory of one thread: per label, the node it was last marked for,
// and the labels that may be kept by the node being computed.
struct LightRunScratch {
  std::vector<std::uint32_t> candidate_mark;
  std::uint32_t mark = 0;
  std::vector<Label> candidates;
};

// One node's neighbours as the pass gathered them: neighbour[first .. last)
// of the group's list, neighbour i's run at gathered + starts[i] unless it is
// long (left out of the gathering, read where it lies).
struct GatheredNeighbours {
  const NodeId* neighbour;
  const LabelEntry* gathered;
  const std::size_t* starts;
  std::size_t first, last;
};

class LightRuns {
 public:
  // Nothing known of the tables: they may hold long runs.
  void forget() { known_ = false; }
  // Whether this pass over `labels` bounds light runs; if so, per node with
  // a long run its largest coefficient, rounded up.
  void begin_pass(const Tuning& tuning, double p, const LabelTable& labels, bool parallel);
  bool on() const { return on_; }
  // Runs of more entries than this are long.
  std::size_t long_run() const { return long_run_; }
  void prepare(LightRunScratch& scratch, std::size_t label_numbers) const {
    if (on_ && scratch.candidate_mark.size() != label_numbers) {
      std::vector<std::uint32_t>(label_numbers, 0).swap(scratch.candidate_mark);
      scratch.mark = 0;
    }
  }
  // The step for a node whose gathering left out some long run: by the bound
  // where it singles out labels, else whole, from the runs where they lie.
  StepResult step(const GatheredNeighbours& node, const LabelTable& labels, StepScratch& s,
                  LightRunScratch& light, RunArena& out) const;
  // Whether the next pass's table may hold a long run, from the longest run
  // this pass wrote (or an upper bound of it).
  void plan_next(const Tuning& tuning, std::uint64_t longest) {
    may_hold_long_runs_ = longest > tuning.long_run_min_entries;
    known_ = true;
  }
  // The run is over: the per-node array goes back.
  void release() {
    PagedVector<float>().swap(largest_coefficient_);
    forget();
  }

 private:
  bool bounded_step(const GatheredNeighbours& node, const LabelTable& labels, StepScratch& s,
                    LightRunScratch& light, RunArena& out, StepResult& result) const;
  void find_largest_coefficients(const LabelTable& labels, bool parallel);

  bool may_hold_long_runs_ = true;
  bool known_ = false;  // false after forget: the first pass looks at the table itself
  bool on_ = false;
  bool choose_by_cost_ = true;
  std::size_t long_run_ = 0;
  double p_ = 0.0;
  PagedVector<float> largest_coefficient_;
};
