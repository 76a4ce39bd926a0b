// The fast pass's compact runs (compact_runs.h, and tuning.h for why the
// results stay the same): the runs it computes are stored compact where
// their coefficients are equal, and (unless choosing by cost) a table read
// that was written plain, the seeded one, is compacted in place first. Once the passes compute
// little, the tables go back to plain runs, which are cheaper to gather.
#include "compact_runs.h"
#include "propagation_pass.h"

// Before the blocks. Runs the light runs read where they lie (long ones)
// stay plain, in every table, whether or not this pass bounds them.
void PropagationPass::compact_input(const Tuning& tuning) {
  LabelTable& labels = *labels_;
  const bool on = compact_allowed_ && tuning.compact_equal_runs && tuning.gather_runs &&
                  labels.node_count() >= tuning.compact_min_nodes;
  compact_output_ = on && (!tuning.choose_by_cost || compact_next_);
  // Choosing by cost, once a pass stores plain runs the later ones do too
  // (below): only a pass that stores compact ones counts what they save.
  count_compact_ = compact_output_;
  compact_max_labels_ = tuning.bound_light_runs ? tuning.long_run_min_entries : SIZE_MAX;
  // The seeded table is small beside the first pass's runs, and its runs
  // would cost the first pass their writing out: choosing by cost, it stays.
  if (compact_output_ && !tuning.choose_by_cost && !labels.has_compact_runs()) {
    labels.entries.resize(labels.entries.size() - LabelTable::kSpareEntries);
    compact_equal_runs(labels, twins_.members(), compact_max_labels_);
    labels.entries.resize(labels.entries.size() + LabelTable::kSpareEntries);
  }
  compact_input_ = labels.has_compact_runs();
  expand_kept_ = compact_input_ && !compact_output_;
}

// Compact runs save memory where the tables are largest, in the passes that
// compute most of a table (the first ones: the run's peak), and cost time
// wherever they are gathered: so the next pass stores them while this one
// computed a quarter of its table or more, and they save an eighth of what
// it computed. The tables only settle from there: so once they do not, the
// run goes on with plain runs.
void PropagationPass::plan_compaction(const Tuning& tuning) {
  std::uint64_t stored = 0, saved = 0;
  for (const BlockOutput& block : blocks_) {
    stored += block.runs.entries;
    saved += block.compact_savings;
  }
  const std::uint64_t computed = stored + (compact_output_ ? saved : 0);
  compact_next_ = !tuning.choose_by_cost ||
                  (compact_output_ && 4 * computed >= new_labels_->entry_count() && 8 * saved >= computed);
}
