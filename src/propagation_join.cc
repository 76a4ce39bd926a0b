// The fast pass's join: the new table laid out in node order from the
// blocks' runs, the old table's kept runs and the twins' (see
// propagation_pass.h, and tuning.h for twin classes and shared twin runs).
#include <omp.h>

#include <algorithm>
#include <cstring>

#include "propagation_pass.h"
#include "propagation_runs.h"

// The new table, from the blocks' runs and the old table's: the blocks lay
// out their nodes' spans and runs one after another, in node order, and a
// sharing twin then takes its first's span. Spans are 32-bit where they fit.
void PropagationPass::join(bool parallel) {
  const std::size_t n = adj_->size();
  LabelTable& new_labels = *new_labels_;
  size_twins();
  size_shared_kept_runs();
  std::uint64_t stored = 0;
  for (BlockOutput& block : blocks_) {
    block.entries_begin = stored;
    stored += block.own_entries;
  }
  // The spans hold the new sizes (set_up made them narrow where asked).
  if (new_labels.narrow_spans() && !LabelTable::fits_narrow(stored)) new_labels.widen_offsets();
  // The join writes every entry, so a larger block need not receive the old
  // ones first.
  if (new_labels.entries.capacity() < stored + LabelTable::kSpareEntries) {
    new_labels.entries.clear();
    new_labels.entries.reserve(stored + LabelTable::kSpareEntries);
  }
  new_labels.entries.resize(stored);
  const std::int64_t block_count = static_cast<std::int64_t>(blocks_.size());
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
  for (std::int64_t b = 0; b < block_count; ++b) {
    const std::size_t first = static_cast<std::size_t>(b) * kNodesPerBlock;
    if (expand_kept_) {
      join_block<true>(first, std::min(n, first + kNodesPerBlock), blocks_[b]);
    } else {
      join_block<false>(first, std::min(n, first + kNodesPerBlock), blocks_[b]);
    }
    if (blocks_[b].runs.chunk != nullptr) blocks_[b].runs.chunk->block_copied();
  }
  for (PropagationScratch& acc : scratch_) acc.runs.clear();
  // A first is smaller than its twins, and laid out by now.
  for (const TwinClasses::Member& m : twins_.members()) {
    if (stores_own_run(stale_[m.node])) continue;
    new_labels.copy_span(m.node, m.first);
    new_labels.set_shares_runs();
  }
  // Kept runs keep their form where the pass writes compact runs.
  new_labels.set_compact_runs(compact_output_);
  for (const TwinClasses::Member& m : shared_kept_) {
    new_labels.copy_span(m.node, m.first);
    new_labels.set_shares_runs();
  }
}

// The nodes set_shared_kept_runs names store no run of their own: the join
// gives them their first's span.
void PropagationPass::size_shared_kept_runs() {
  const LabelTable& new_labels = *new_labels_;
  for (const TwinClasses::Member& m : shared_kept_) {
    stale_[m.node] = kSharedKeptTwin;
    blocks_[m.node / kNodesPerBlock].own_entries -= stored_entries(new_labels.encoded_size(m.node));
  }
}

// Lays out the nodes [first, last) that store runs of their own, from the
// block's place in new_labels on, and fills them: the computed nodes' runs
// from the block's output, the kept ones' from `labels` (a copying twin's
// is copy_twins'). Node by node, and without a branch on which kind a node
// is, since that follows no pattern: like the gathering, each copy takes
// four entries at least, and the next node's copy overwrites what spills
// over. Near the end of the block's entries the copies are exact, so that
// none reaches into another thread's block. A run is copied in the form it
// is stored in, plain or compact (its span tells, set so far to its size
// alone); with kExpandKept a kept compact run is written out whole.
template <bool kExpandKept>
void PropagationPass::join_block(std::size_t first, std::size_t last, const BlockOutput& block) {
  const LabelTable& labels = *labels_;
  LabelTable& table = *new_labels_;
  LabelEntry* const to = table.entries.data();
  const LabelEntry* const kept = labels.entries.data();
  const LabelEntry* computed = block.runs.first;
  const std::uint64_t block_end = block.entries_begin + block.own_entries;
  std::uint64_t at = block.entries_begin;
  for (std::size_t v = first; v < last; ++v) {
    const char mark = stale_[v];
    if (!stores_own_run(mark)) continue;  // it shares its first's run
    const NodeId node = static_cast<NodeId>(v);
    const std::uint32_t encoded = table.encoded_size(node);
    const std::uint64_t size = stored_entries(encoded);
    table.set_encoded_run(node, at, encoded);
    LabelEntry* const dest = to + at;
    const bool exact = at + size + kCopiedAlways > block_end;
    at += size;
    if (mark == kCopiedTwin) continue;  // copy_twins writes it
    const bool is_computed = mark;
    if (kExpandKept && !is_computed && labels.compact(node)) {
      expand_compact_run(dest, kept + labels.begin(node), size);
      continue;
    }
    const LabelEntry* const sources[2] = {kept + labels.begin(node), computed};
    const LabelEntry* const from = sources[is_computed];  // an index, where ?: became a branch
    computed += size * is_computed;
    if (exact) {
      std::copy(from, from + size, dest);
      continue;
    }
    copy_run_padded(dest, from, size);
  }
}

// Before the join lays out the spans, once every block has computed or kept
// its nodes: a twin whose class's first node was computed gets that node's
// new run, as a copy (marked kCopiedTwin, for copy_twins) or, sharing twin
// runs, as the same span (kSharedTwin). The others kept their runs, equal to
// the first node's once every twin has copied: shared too, or joined as kept.
void PropagationPass::size_twins() {
  copied_twin_entries_ = 0;
  twin_entries_ = 0;
  if (twin_flags_ == nullptr) return;
  LabelTable& new_labels = *new_labels_;
  // Each block counted its twins' kept runs among its own entries.
  for (const TwinClasses::Member& m : twins_.members()) {
    std::uint64_t& own = blocks_[m.node / kNodesPerBlock].own_entries;
    if (!stale_[m.first]) {
      if (share_twins_ && twins_equal_) {
        stale_[m.node] = kSharedKeptTwin;
        own -= stored_entries(new_labels.encoded_size(m.node));
      }
      continue;
    }
    twin_entries_ += stored_entries(new_labels.encoded_size(m.first));
    if (share_twins_) {
      stale_[m.node] = kSharedTwin;
      own -= stored_entries(new_labels.encoded_size(m.node));
      continue;
    }
    own += stored_entries(new_labels.encoded_size(m.first)) - stored_entries(new_labels.encoded_size(m.node));
    new_labels.set_encoded_size(m.node, new_labels.encoded_size(m.first));
    stale_[m.node] = kCopiedTwin;
    copied_twin_entries_ += stored_entries(new_labels.encoded_size(m.node));
  }
}

// After the join: every twin marked by size_twins as copying or sharing its
// first's new run gets it, bit for bit, counts as computed, and has its
// history recorded from its own labels before.
void PropagationPass::copy_twins(bool parallel) {
  if (twin_flags_ != nullptr) {
    const std::vector<TwinClasses::Member>& members = twins_.members();
    const LabelTable& labels = *labels_;
    LabelTable& new_labels = *new_labels_;
    const std::int64_t count = static_cast<std::int64_t>(members.size());
    std::uint64_t computed = 0, changed_nodes = 0, changed_ends = 0, changed_entries = 0;
    std::int64_t bounded_ends = 0;
    // Fewer entries than this are not worth waking the other threads once more.
    constexpr std::uint64_t kMinEntriesForThreads = std::uint64_t{1} << 16;
    const bool shared = parallel && twin_entries_ >= kMinEntriesForThreads;
#pragma omp parallel if (shared) reduction(+ : computed, changed_nodes, changed_ends, changed_entries, bounded_ends)
    {
      const std::size_t thread = static_cast<std::size_t>(omp_get_thread_num());
      float* const push_to = history_.push_target(thread);
      std::vector<NodeId>& changed_list = scratch_[thread].changed;
#pragma omp for schedule(static)
      for (std::int64_t i = 0; i < count; ++i) {
        const TwinClasses::Member m = members[static_cast<std::size_t>(i)];
        const char mark = stale_[m.node];
        if (mark != kCopiedTwin && mark != kSharedTwin) continue;
        const std::size_t size = new_labels.size(m.node);
        if (mark == kCopiedTwin) {
          std::memcpy(new_labels.entries.data() + new_labels.begin(m.node), new_labels.run(m.first),
                      new_labels.stored_size(m.node) * sizeof(LabelEntry));
        }
        PropagationScratch& acc = scratch_[thread];
        const LabelEntry* const after = new_labels.plain_run(m.node, acc.after);
        const LabelEntry* const before = labels.plain_run(m.node, acc.before);
        // Entries have no padding: bytes equal are labels and coefficients equal bit for bit.
        static_assert(sizeof(LabelEntry) == sizeof(Label) + sizeof(double));
        const bool changed = labels.size(m.node) != size || std::memcmp(before, after, size * sizeof(LabelEntry)) != 0;
        bounded_ends += history_.record_twin(m.node, m.first, twins_equal_, before, labels.size(m.node), after, size,
                                             changed, (*adj_)[m.node], push_to);
        ++computed;
        changed_nodes += changed;
        changed_ends += changed * adj_->degree(m.node);
        changed_entries += changed * (labels.size(m.node) + size);
        if (changed && list_changes_) changed_list.push_back(m.node);
      }
    }
    // Once every twin has copied, twins' labels before are their first's.
    twins_equal_ = twins_equal_ || computed == members.size();
    twin_computed_ = computed;
    twin_changed_ = changed_nodes;
    twin_changed_ends_ = changed_ends;
    twin_changed_entries_ = changed_entries;
    twin_bounded_ends_ = bounded_ends;
  }
  labels_->entries.resize(labels_->entries.size() - LabelTable::kSpareEntries);
}
