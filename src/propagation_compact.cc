// The fast pass's compact input: the table it reads with its runs of equal
// coefficients stored compact (compact_runs.h, and tuning.h for why the
// results stay the same).
#include "compact_runs.h"
#include "propagation_pass.h"

// Before the blocks: the table read is compacted where the last pass, which
// wrote it, found it worth it. Runs the light runs read where they lie (long
// ones) stay plain.
void PropagationPass::compact_input(const Tuning& tuning) {
  LabelTable& labels = *labels_;
  tuning_compacts_ = compact_allowed_ && tuning.compact_equal_runs && tuning.gather_runs;
  compact_max_labels_ = light_runs_.on() ? light_runs_.long_run() : SIZE_MAX;
  if (tuning_compacts_ && (!tuning.choose_by_cost || compact_next_) && !labels.has_compact_runs()) {
    labels.entries.resize(labels.entries.size() - LabelTable::kSpareEntries);
    compact_equal_runs(labels, twins_.members(), compact_max_labels_);
    labels.entries.resize(labels.entries.size() + LabelTable::kSpareEntries);
  }
  compact_input_ = labels.has_compact_runs();
}

// Compacting costs a pass over the table, and pays where the next pass's
// table read is large beside what it computes, as in the first iterations
// (their tables are the run's peak): when this pass computed a quarter of
// its table or more, and its equal runs would save an eighth of it.
void PropagationPass::plan_compaction(const Tuning& tuning) {
  std::uint64_t computed = 0, savings = 0;
  for (const BlockOutput& block : blocks_) {
    computed += block.runs.entries;
    savings += block.compact_savings;
  }
  const std::uint64_t table = new_labels_->entry_count();
  compact_next_ = tuning_compacts_ && (!tuning.choose_by_cost || (4 * computed >= table && 8 * savings >= table));
}
