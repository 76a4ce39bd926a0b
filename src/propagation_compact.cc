// The fast pass's compact runs (compact_runs.h, and tuning.h for why the
// results stay the same): the runs it computes are stored compact where
// their coefficients are equal, and a table read that was written plain
// (the seeded one) is compacted in place first.
#include "compact_runs.h"
#include "propagation_pass.h"

// Before the blocks. Runs the light runs read where they lie (long ones)
// stay plain, in every table, whether or not this pass bounds them.
void PropagationPass::compact_input(const Tuning& tuning) {
  LabelTable& labels = *labels_;
  compact_output_ = compact_allowed_ && tuning.compact_equal_runs && tuning.gather_runs;
  compact_max_labels_ = tuning.bound_light_runs ? tuning.long_run_min_entries : SIZE_MAX;
  if (compact_output_ && (!tuning.choose_by_cost || compact_next_) && !labels.has_compact_runs()) {
    labels.entries.resize(labels.entries.size() - LabelTable::kSpareEntries);
    compact_equal_runs(labels, twins_.members(), compact_max_labels_);
    labels.entries.resize(labels.entries.size() + LabelTable::kSpareEntries);
  }
  // Tables the pass writes compact need no compacting afterwards.
  compact_next_ = false;
  compact_input_ = labels.has_compact_runs();
}
