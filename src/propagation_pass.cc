// The fast propagation pass; see propagation_pass.h, and tuning.h for what
// each speed-up relies on.
#include "propagation_pass.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "compact_runs.h"
#include "parallel_errors.h"
#include "propagation_runs.h"

void PropagationPass::reset(std::size_t n) {
  history_.forget(n);
  light_runs_.forget();
  twins_.clear();
  std::vector<TwinClasses::Member>().swap(shared_kept_);
  twins_equal_ = false;
  release_output_ = true;
  list_changes_next_ = false;  // the first pass changes nearly every node
  compact_next_ = true;
  forget_last_plan();
}

// What the last pass planned for the next from its lists of changed nodes.
void PropagationPass::forget_last_plan() {
  list_for_marks_next_ = marks_from_changes_next_ = false;
  planned_work_ = UINT64_MAX;
}

void PropagationPass::renumber_nodes(const std::vector<NodeId>& from) {
  history_.renumber(from);
  std::vector<NodeId> number(from.size());
  for (std::size_t j = 0; j < from.size(); ++j) number[from[j]] = static_cast<NodeId>(j);
  twins_.renumber(number);  // equal runs stay equal: twins_equal_ holds on
  forget_last_plan();        // its lists of changed nodes hold the old numbers
}

void PropagationPass::release_working_memory() {
  std::vector<PropagationScratch>().swap(scratch_);
  std::vector<char>().swap(stale_);
  std::vector<char>().swap(marked_blocks_);
  history_.release();
  light_runs_.release();
  twins_.clear();
  std::vector<TwinClasses::Member>().swap(shared_kept_);
  twins_equal_ = false;
  release_output_ = true;
  forget_last_plan();
}

std::uint64_t PropagationPass::recomputed_nodes() const {
  std::uint64_t nodes = 0;
  for (const BlockOutput& block : blocks_) nodes += block.computed_nodes;
  return nodes + twin_computed_;
}

std::uint64_t PropagationPass::changed_nodes() const {
  std::uint64_t nodes = 0;
  for (const BlockOutput& block : blocks_) nodes += block.changed_nodes;
  return nodes + twin_changed_;
}

namespace {

// Copies the runs of the nodes list[0..count) into acc.gathered and records
// where each begins in acc.starts[i], the end at acc.starts[count]. Four
// entries are copied for every node, which covers nearly every run without a
// branch (a loop for longer runs would mispredict on every run of three or
// four); for an empty run at the end of the table that reads four past it,
// so the table gets kSpareEntries while the gathering runs. With kPrefetch
// the list has kReadAhead more entries, and the runs are fetched that far
// ahead; and given `push_to`, where the group's changed nodes will push their
// moves, those slots are fetched too (else each push waits for its line).
constexpr std::size_t kReadAhead = 16;
// Neighbour ids copied at once when listing a group's neighbours.
constexpr std::size_t kIdsPerChunk = 8;

// With kSkipLong a run of more than `long_run` entries is gathered as empty:
// the nodes next to it read it where it lies, if they need it whole. With
// kCompact the table may hold compact runs, written out whole as gathered.
template <bool kPrefetch, bool kSkipLong, bool kCompact, class Span>
void gather_runs(const NodeId* list, std::size_t count, const Span* spans, const LabelTable& labels,
                 PropagationScratch& acc, float* push_to = nullptr, std::uint64_t long_run = 0) {
  const LabelEntry* const entries = labels.entries.data();
  if (acc.starts.size() < count + 1) acc.starts.resize(count + 1);
  std::size_t* const starts = acc.starts.data();
  // Kept in locals: the compiler cannot tell that the copies leave the
  // vector itself alone, and would reload it for every node.
  LabelEntry* buffer = acc.gathered.data();
  std::size_t room = acc.gathered.size();
  constexpr std::size_t kEntriesAhead = kReadAhead / 2;
  std::size_t k = 0;
  acc.skipped_long_run = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (kPrefetch) {
      __builtin_prefetch(spans + list[i + kReadAhead]);
      __builtin_prefetch(entries + spans[list[i + kEntriesAhead]].begin);
      if (push_to) __builtin_prefetch(push_to + list[i], 1);
    }
    const Span span = spans[list[i]];
    const std::uint64_t b = span.begin;
    std::uint64_t size = span.size;
    bool compact = false;
    if (kCompact) {
      compact = (size & Span::kCompact) != 0;
      size &= ~Span::kCompact;
    }
    if (kSkipLong && size > long_run) {
      size = 0;
      acc.skipped_long_run = true;
    }
    if (k + size + kCopiedAlways > room) {
      acc.gathered.resize(2 * (k + size) + kCopiedAlways);
      buffer = acc.gathered.data();
      room = acc.gathered.size();
    }
    if (kCompact && compact) {
      expand_compact_run(buffer + k, entries + b, size);
    } else {
      copy_run_padded(buffer + k, entries + b, size);
    }
    starts[i] = k;
    k += size;
  }
  starts[count] = k;
}

// A thread's sums of at most this many bytes are kept from pass to pass.
constexpr std::size_t kSumsKeptBytes = std::size_t{1} << 20;
// Nodes whose runs are gathered together: enough to keep the gathering one
// long loop, few enough for the buffer to stay in the first-level cache.
constexpr std::size_t kNodesPerGroup = 32;
bool same_run(const LabelEntry* run, std::size_t size, const LabelEntry* other, std::size_t other_size) {
  if (other_size != size) return false;
  for (std::size_t i = 0; i < size; ++i) {
    if (run[i].label != other[i].label ||
        std::memcmp(&run[i].coefficient, &other[i].coefficient, sizeof(double)) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Lists the stale nodes of [first, last) in acc.stale_nodes and their
// neighbours, one after another, in acc.ahead (with kReadAhead more): the
// neighbours of acc.stale_nodes[c] are acc.ahead[acc.first_of[c] ..
// acc.first_of[c + 1]). One list for a whole block, so that reading ahead
// runs on from one group into the next.
void PropagationPass::list_stale_neighbours(std::size_t first, std::size_t last, const char* stale,
                                      PropagationScratch& acc) {
  const Adjacency& adj = *adj_;
  std::vector<NodeId>& nodes = acc.stale_nodes;
  nodes.resize(last - first);
  std::size_t count = 0;
  for (std::size_t v = first; v < last; ++v) {
    nodes[count] = static_cast<NodeId>(v);
    count += stale[v - first];
  }
  nodes.resize(count);
  acc.first_of.resize(count + 1);
  std::size_t listed = 0;
  for (std::size_t c = 0; c < count; ++c) {
    acc.first_of[c] = listed;
    listed += adj.degree(nodes[c]);
  }
  acc.first_of[count] = listed;
  // The lists are short (tens of ids), where a library copy per list costs
  // more than the copying: fixed-size chunks instead, the last one spilling
  // into the next list's room. Only a list near the end of the targets,
  // where a chunk would read past them, is copied exactly.
  std::vector<NodeId>& ahead = acc.ahead;
  if (ahead.size() < listed + kReadAhead + kIdsPerChunk) ahead.resize(2 * listed + kReadAhead + kIdsPerChunk);
  const NodeId* const targets = adj.targets.data();
  const std::uint64_t target_count = adj.targets.size();
  NodeId* const to = ahead.data();
  for (std::size_t c = 0; c < count; ++c) {
    const std::uint64_t begin = adj.offsets[nodes[c]], size = adj.offsets[nodes[c] + 1] - begin;
    NodeId* const dest = to + acc.first_of[c];
    if (begin + size + kIdsPerChunk > target_count) {
      std::copy(targets + begin, targets + begin + size, dest);
      continue;
    }
    for (std::uint64_t j = 0; j < size; j += kIdsPerChunk) {
      std::memcpy(dest + j, targets + begin + j, kIdsPerChunk * sizeof(NodeId));
    }
  }
  std::fill(to + listed, to + listed + kReadAhead, 0);
}

// Gathers the runs of the neighbours of acc.stale_nodes[c0 .. c1) in one
// loop (no branch follows the pattern of stale nodes); acc.starts[i] tells
// where the run of acc.ahead[acc.first_of[c0] + i] begins.
void PropagationPass::gather_stale_runs(std::size_t c0, std::size_t c1, PropagationScratch& acc) {
  const LabelTable& labels = *labels_;
  const NodeId* const list = acc.ahead.data() + acc.first_of[c0];
  const std::size_t count = acc.first_of[c1] - acc.first_of[c0];
  // Slots to push to are fetched only where the runs are.
  float* const push_to = prefetch_ ? acc.pushed_moves : nullptr;
  auto gather = [&](auto prefetch, auto skip_long, auto compact) {
    constexpr bool kPrefetch = decltype(prefetch)::value, kSkipLong = decltype(skip_long)::value;
    constexpr bool kCompact = decltype(compact)::value;
    const std::size_t long_run = light_runs_.long_run();
    if (narrow_) {
      gather_runs<kPrefetch, kSkipLong, kCompact>(list, count, labels.narrow.data(), labels, acc, push_to, long_run);
    } else {
      gather_runs<kPrefetch, kSkipLong, kCompact>(list, count, labels.wide.data(), labels, acc, push_to, long_run);
    }
  };
  using On = std::true_type;
  using Off = std::false_type;
  auto with_compact = [&](auto prefetch, auto skip_long) {
    compact_input_ ? gather(prefetch, skip_long, On{}) : gather(prefetch, skip_long, Off{});
  };
  const bool bound_light = light_runs_.on();
  if (prefetch_) {
    bound_light ? with_compact(On{}, On{}) : with_compact(On{}, Off{});
  } else {
    bound_light ? with_compact(Off{}, On{}) : with_compact(Off{}, Off{});
  }
}

// Appends the new labels of the stale nodes of [first, last) to the block's
// output and notes, per node, its run length, how far it moved and its
// bound. The other nodes keep their runs, which the join copies from
// `labels`.
void PropagationPass::propagate_block(std::size_t first, std::size_t last, PropagationScratch& acc,
                                      BlockOutput& block) {
  const LabelTable& labels = *labels_;
  char* const stale = stale_.data() + first;
  // A block without marks has no stale node: its stale[] is all 0 already.
  const bool may_be_stale = !marks_from_changes_ || marked_blocks_[first / kNodesPerBlock];
  if (may_be_stale) history_.find_stale_nodes(*adj_, first, last, stale, marks_from_changes_);
  // Twins copy their class's first node after the blocks (copy_twins).
  if (twin_flags_ != nullptr && may_be_stale) {
    for (std::size_t v = first; v < last; ++v) stale[v - first] &= !twin_flags_[v];
  }
  for (std::size_t v = std::max(first, computed_nodes_); v < last; ++v) stale[v - first] = 0;
  // What holds for a node that is not stale: the step would repeat last
  // iteration's result, which is what `labels` holds. The stale ones are
  // overwritten below.
  history_.clear_moves(first, last);
  std::uint64_t longest = 0, own = 0;
  // A kept compact run keeps its form, unless the pass writes plain runs.
  const bool kept_form = compact_input_ && !expand_kept_;
  for (std::size_t v = first; v < last; ++v) {
    const NodeId node = static_cast<NodeId>(v);
    const std::uint64_t size = labels.size(node);
    const std::uint32_t encoded = kept_form ? labels.encoded_size(node) : static_cast<std::uint32_t>(size);
    new_labels_->set_encoded_size(node, encoded);
    longest = std::max(longest, size);  // a stale node's old run counts too: an upper bound
    own += kept_form ? stored_entries(encoded) : size;
  }
  block.longest_run = longest;
  block.own_entries = own;  // the computed nodes' and the twins' are corrected as they come
  if (may_be_stale) list_stale_neighbours(first, last, stale, acc);
  std::size_t c0 = 0;
  for (std::size_t group = first; may_be_stale && group < last; group += kNodesPerGroup) {
    const std::size_t group_end = std::min(last, group + kNodesPerGroup);
    std::size_t c1 = c0;
    for (std::size_t v = group; v < group_end; ++v) c1 += stale[v - first];
    propagate_group(c0, c1, acc, block);
    block.computed_nodes += c1 - c0;
    c0 = c1;
  }
  block.bounded_ends = history_.bounded_ends(*adj_, first, last);
  block.runs = acc.runs.finish_block();
}

// Computes acc.stale_nodes[c0 .. c1), one group's worth.
void PropagationPass::propagate_group(std::size_t c0, std::size_t c1, PropagationScratch& acc, BlockOutput& block) {
  const LabelTable& labels = *labels_;
  gather_stale_runs(c0, c1, acc);
  const std::size_t listed_before = acc.first_of[c0];
  const NodeId* const group_list = acc.ahead.data() + listed_before;
  RunArena& out = acc.runs;
  for (std::size_t c = c0; c < c1; ++c) {
    const NodeId node = acc.stale_nodes[c];
    const std::size_t start = out.size();
    const GatheredNeighbours neighbours{group_list, acc.gathered.data(), acc.starts.data(),
                                        acc.first_of[c] - listed_before, acc.first_of[c + 1] - listed_before};
    const std::size_t from = acc.starts[neighbours.first], to = acc.starts[neighbours.last];
    block.gathered_entries += to - from;
    const StepResult result = acc.skipped_long_run
                                  ? light_runs_.step(neighbours, labels, acc.step, acc.light, out)
                                  : step_on_gathered(acc.gathered.data() + from, to - from, p_, acc.step, out);
    block.longest_run = std::max<std::uint64_t>(block.longest_run, result.count);
    LabelEntry* const computed = out.data() + start;
    const std::size_t before_size = labels.size(node);
    const LabelEntry* const before = compact_input_ ? labels.plain_run(node, acc.before) : labels.run(node);
    const bool changed = !same_run(computed, result.count, before, before_size);
    block.changed_nodes += changed;
    block.changed_ends += changed * adj_->degree(node);
    block.changed_entries += changed * (before_size + result.count);
    if (changed && list_changes_) acc.changed.push_back(node);
    history_.record(node, before, before_size, computed, result, changed,
                    {group_list + neighbours.first, group_list + neighbours.last}, acc.pushed_moves);
    std::uint32_t encoded = static_cast<std::uint32_t>(result.count);
    const std::uint64_t saved = count_compact_ ? compact_savings(computed, result.count, compact_max_labels_) : 0;
    block.compact_savings += saved;
    if (compact_output_ && saved > 0) {
      write_compact(out.data(), start, start, result.count);
      out.shrink_to(start + compact_entries(result.count));
      encoded |= NarrowSpan::kCompact;
    }
    // Less what its block counted for it, kept (see propagate_block).
    const bool kept_form = compact_input_ && !expand_kept_;
    block.own_entries += stored_entries(encoded) - (kept_form ? labels.stored_size(node) : before_size);
    new_labels_->set_encoded_size(node, encoded);
  }
}

// Every node reads only `labels` and writes only its own entry, so blocks of
// nodes run on any thread; each block keeps its own output, and the blocks are
// joined in node order. Both loops hand out blocks dynamically, so a thread
// that loses its core on a busy machine holds up little.
void PropagationPass::compute(const Adjacency& adj, LabelTable& labels, LabelTable& new_labels, double p,
                              const Tuning& tuning) {
  adj_ = &adj;
  labels_ = &labels;
  new_labels_ = &new_labels;
  p_ = p;
  const std::size_t n = adj.size();
  blocks_.resize((n + kNodesPerBlock - 1) / kNodesPerBlock);
  const std::size_t threads = static_cast<std::size_t>(omp_get_max_threads());
  if (threads != scratch_.size()) marks_from_changes_next_ = false;  // the lists go with the threads' scratch
  scratch_.resize(threads);
  const bool parallel = takes_threads(tuning);
  set_up(tuning, parallel);
  compute_blocks(tuning, parallel);
  join(parallel);
  copy_twins(parallel);
  history_.end_pass();
}

// The pass's settings, and the tables made ready for it.
void PropagationPass::set_up(const Tuning& tuning, bool parallel) {
  LabelTable& labels = *labels_;
  const std::size_t n = adj_->size();
  labels.entries.resize(labels.entries.size() + LabelTable::kSpareEntries);  // see gather_runs
  if (history_.node_count() != n) reset(n);
  history_.begin_pass(tuning, p_, n, scratch_.size());
  stale_.resize(n);
  // Until the join lays them out, the new table's spans hold the sizes of
  // its runs (each written by its block), in 32 bits where asked: its
  // entries may not fit them, and then the join widens them.
  new_labels_->allocate_spans(n, tuning.narrow_offsets);
  if (tuning.narrow_offsets) {
    labels.narrow_offsets();
  } else {
    labels.widen_offsets();
  }
  if (!tuning.twin_classes) {
    twins_.clear();
  } else if (!twins_.built_for(*adj_)) {
    // A shared run costs a twin no copy, only the comparison with its run
    // before, far less than its sums: then every class pays.
    twins_.build(*adj_, tuning.choose_by_cost && !tuning.share_twin_runs);
    twins_equal_ = false;
  }
  twin_flags_ = twins_.member_flags();
  twin_computed_ = twin_changed_ = twin_changed_ends_ = twin_changed_entries_ = 0;
  // The marks read the last pass's lists, before they are cleared.
  marks_from_changes_ = marks_from_changes_next_ && !history_.every_node_stale();
  if (marks_from_changes_) mark_changed_neighbours();
  count_by_deltas_ = list_changes_next_ && tuning.delta_counts;
  list_changes_ = count_by_deltas_ || list_for_marks_next_;
  for (PropagationScratch& acc : scratch_) acc.changed.clear();  // whether or not its thread runs
  twin_bounded_ends_ = 0;
  prefetch_ = tuning.read_ahead && n >= tuning.read_ahead_min_nodes;
  narrow_ = labels.narrow_spans();
  share_twins_ = tuning.share_twin_runs && twin_flags_ != nullptr;
  light_runs_.begin_pass(tuning, p_, labels, parallel);
  compact_input(tuning);
  size_run_chunks(tuning, labels.entry_count());
  // The join rewrites new_labels' entries whole; until then they hold
  // nothing of use.
  if (release_output_) UnsetPagedVector<LabelEntry>().swap(new_labels_->entries);
}

// Every block's stale nodes computed into its thread's run arena. Where no
// out-of-memory handler ends the process (a library caller), a failed
// allocation on a thread reaches the caller as an exception.
void PropagationPass::compute_blocks(const Tuning& tuning, bool parallel) {
  const std::size_t n = adj_->size();
  const std::int64_t block_count = static_cast<std::int64_t>(blocks_.size());
  ParallelErrors errors;
#pragma omp parallel if (parallel)
  {
    const std::size_t thread = static_cast<std::size_t>(omp_get_thread_num());
    PropagationScratch& acc = scratch_[thread];
    acc.runs.set_chunk_entries(chunk_entries_);
    errors.guard([&] {
      const std::size_t label_numbers = label_numbers_ != 0 ? label_numbers_ : n;
      acc.step.bound_drop_test = tuning.bound_drop_test;
      // Where the array by label fits the caches, it is cheaper than probing.
      acc.step.local_sums = tuning.local_sums && (!tuning.choose_by_cost ||
                                                  label_numbers >= tuning.local_sums_min_label_numbers);
      acc.step.local_max_entries = tuning.local_sums_max_entries;
      acc.step.ensure(label_numbers);
      light_runs_.prepare(acc.light, label_numbers);
    });
    acc.pushed_moves = history_.push_target(thread);
#pragma omp for schedule(dynamic, 1)
    for (std::int64_t b = 0; b < block_count; ++b) {
      if (errors.failed()) continue;
      errors.guard([&] {
        blocks_[b] = BlockOutput{};
        const std::size_t first = static_cast<std::size_t>(b) * kNodesPerBlock;
        propagate_block(first, std::min(n, first + kNodesPerBlock), acc, blocks_[b]);
      });
    }
    // The join's new table is the pass's peak: every thread's sums go back
    // before it where they are large, as in the first iterations.
    acc.step.release_if_larger_than(kSumsKeptBytes);
  }
  if (errors.failed()) {
    labels_->entries.resize(labels_->entries.size() - LabelTable::kSpareEntries);
    for (PropagationScratch& acc : scratch_) acc.runs.clear();
    errors.rethrow();
  }
}

// A small graph is not worth waking a second thread, which on a busy
// machine may first have to win back a core; nor is a pass with little work.
bool PropagationPass::takes_threads(const Tuning& tuning) const {
  if (!tuning.threads || static_cast<std::int64_t>(blocks_.size()) < tuning.min_blocks_for_threads) return false;
  return !tuning.threads_by_work || !tuning.choose_by_cost || planned_work_ >= tuning.min_work_for_threads;
}

// stale_ holds 1 for every neighbour of a node the last pass changed, 0
// elsewhere (see NodeHistory::find_stale_nodes).
void PropagationPass::mark_changed_neighbours() {
  const Adjacency& adj = *adj_;
  std::memset(stale_.data(), 0, stale_.size());
  marked_blocks_.assign(blocks_.size(), 0);
  for (const PropagationScratch& acc : scratch_) {
    for (const NodeId u : acc.changed) {
      for (const NodeId w : adj[u]) {
        stale_[w] = 1;
        marked_blocks_[w / kNodesPerBlock] = 1;
      }
    }
  }
}

// A pass computes about as many entries as the table it reads holds, or
// fewer: on a small graph a 2 MB chunk per thread, faulted in afresh each
// pass, would cost more than the pass's runs.
void PropagationPass::size_run_chunks(const Tuning& tuning, std::size_t table_entries) {
  constexpr std::size_t kMinChunkEntries = 1024;
  chunk_entries_ = tuning.run_chunk_entries;
  if (!tuning.size_run_chunks) return;
  const std::size_t share = table_entries / scratch_.size() + 1;
  chunk_entries_ = std::min(chunk_entries_, std::max(kMinChunkEntries, share));
}

void PropagationPass::plan_next(const Tuning& tuning) {
  std::uint64_t changed_ends = 0, bounded_ends = 0, longest = 0, computed_entries = 0, gathered = 0;
  std::uint64_t changed_entries = twin_changed_entries_;
  for (const BlockOutput& block : blocks_) {
    changed_ends += block.changed_ends;
    bounded_ends += block.bounded_ends;
    longest = std::max(longest, block.longest_run);
    computed_entries += block.runs.entries;
    changed_entries += block.changed_entries;
    gathered += block.gathered_entries;
  }
  changed_ends += twin_changed_ends_;
  bounded_ends = static_cast<std::uint64_t>(static_cast<std::int64_t>(bounded_ends) + twin_bounded_ends_);
  plan_marks(tuning, changed_ends, gathered);
  history_.plan_next(tuning, changed_ends, bounded_ends, list_for_marks_next_);
  light_runs_.plan_next(tuning, longest);
  // Where the computed runs come to a quarter of the table or more, the old
  // table's memory beside them is better given back than kept for reuse.
  // Twins' copies count as computed: they too are new runs.
  computed_entries += copied_twin_entries_;
  release_output_ = !tuning.choose_by_cost || 4 * computed_entries >= new_labels_->entry_count();
  plan_compaction(tuning);
  // Counting by deltas reads the changed nodes' runs before and after, at
  // random; counting whole reads the table in order. Listing pays while the
  // changed entries are well below the table's.
  list_changes_next_ = tuning.delta_counts && (!tuning.choose_by_cost || 2 * changed_entries < new_labels_->entry_count());
}

// Marking the neighbours of the changed nodes writes their lists' entries,
// on one thread; the full staleness test reads every list, or where a large
// graph pushes its moves every node's sums, shared among the threads. Marks
// pay while the changed nodes' lists are well below what each thread scans.
// (A small graph pushes only when it marks: there the lists decide.)
void PropagationPass::plan_marks(const Tuning& tuning, std::uint64_t changed_ends, std::uint64_t gathered) {
  const std::uint64_t all_ends = adj_->targets.size();
  const bool pushed_anyway = history_.pushes() && adj_->size() >= tuning.push_min_nodes;
  const std::uint64_t scanned = pushed_anyway ? adj_->size() : all_ends / scratch_.size();
  const bool few_changes = tuning.mark_stale_from_changes && tuning.staleness_test &&
                           (!tuning.choose_by_cost || 2 * changed_ends < scanned);
  marks_from_changes_next_ = list_changes_ && few_changes;
  list_for_marks_next_ = few_changes;
  planned_work_ = gathered + adj_->size() + (marks_from_changes_next_ ? changed_ends : all_ends);
}
