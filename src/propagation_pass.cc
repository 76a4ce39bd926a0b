// The fast propagation pass; see propagation_pass.h, and tuning.h for what
// each speed-up relies on.
#include "propagation_pass.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <type_traits>

#include "parallel_errors.h"
#include "single_label_bound.h"

void PropagationPass::reset(std::size_t n) {
  forget_history(n);
  label_of_rank_.clear();
}

// Nothing computed yet: no node has moved or has a bound, and every node is
// stale.
void PropagationPass::forget_history(std::size_t n) {
  move_before_.assign(n, 0.0f);
  bound_.assign(n, SingleLabelBound{});
  every_node_stale_ = true;
  release_output_ = true;
  may_hold_long_runs_ = true;
  push_moves_ = false;
  moves_pushed_ = false;
  pushed_[0].clear();
  pushed_[1].clear();
}

std::uint64_t PropagationPass::recomputed_nodes() const {
  std::uint64_t nodes = 0;
  for (const BlockOutput& block : blocks_) nodes += block.computed_nodes;
  return nodes;
}

std::uint64_t PropagationPass::changed_nodes() const {
  std::uint64_t nodes = 0;
  for (const BlockOutput& block : blocks_) nodes += block.changed_nodes;
  return nodes;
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
constexpr std::size_t kCopiedAlways = LabelTable::kSpareEntries;
// Neighbour ids copied at once when listing a group's neighbours.
constexpr std::size_t kIdsPerChunk = 8;

// Copies the run from[0..size) to `to`, writing kCopiedAlways entries at
// least and, for longer runs, one past an odd end: both sides need that much
// room. Fixed-size copies without a branch for nearly every run; a library
// call per run would cost more.
inline void copy_run_padded(LabelEntry* to, const LabelEntry* from, std::uint64_t size) {
  std::memcpy(to, from, kCopiedAlways * sizeof(LabelEntry));
  for (std::uint64_t j = kCopiedAlways; j < size; j += 2) std::memcpy(to + j, from + j, 2 * sizeof(LabelEntry));
}
// With kSkipLong a run of more than `long_run` entries is gathered as empty:
// the nodes next to it read it where it lies, if they need it whole.
template <bool kPrefetch, bool kSkipLong, class Offset>
void gather_runs(const NodeId* list, std::size_t count, const Offset* offsets, const LabelTable& labels,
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
      __builtin_prefetch(offsets + list[i + kReadAhead]);
      __builtin_prefetch(entries + offsets[list[i + kEntriesAhead]]);
      if (push_to) __builtin_prefetch(push_to + list[i], 1);
    }
    const NodeId u = list[i];
    const std::uint64_t b = offsets[u];
    std::uint64_t size = offsets[u + 1] - b;
    if (kSkipLong && size > long_run) {
      size = 0;
      acc.skipped_long_run = true;
    }
    if (k + size + kCopiedAlways > room) {
      acc.gathered.resize(2 * (k + size) + kCopiedAlways);
      buffer = acc.gathered.data();
      room = acc.gathered.size();
    }
    copy_run_padded(buffer + k, entries + b, size);
    starts[i] = k;
    k += size;
  }
  starts[count] = k;
}

// Nodes handed to a thread at a time.
constexpr std::size_t kNodesPerBlock = 512;
// Nodes whose runs are gathered together: enough to keep the gathering one
// long loop, few enough for the buffer to stay in the first-level cache.
constexpr std::size_t kNodesPerGroup = 32;

// The step for one node whose neighbours' runs, in neighbour order, are
// gathered[0..k): its new labels appended to `out`.
StepResult combine_runs(const LabelEntry* gathered, std::size_t k, double p, StepScratch& s,
                        RunArena& out) {
  NeighbourSums found;
  sum_neighbour_labels(gathered, k, s, found);
  return finish_step(p, found, s, out);
}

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

bool same_run(const LabelEntry* run, std::size_t size, const LabelTable& table, NodeId v) {
  if (table.size(v) != size) return false;
  const LabelEntry* other = table.entries.data() + table.begin(v);
  for (std::size_t i = 0; i < size; ++i) {
    if (run[i].label != other[i].label ||
        std::memcmp(&run[i].coefficient, &other[i].coefficient, sizeof(double)) != 0) {
      return false;
    }
  }
  return true;
}

// The first entry of [from, end) whose label is not below l, found by steps
// that double from `from` and a search in the last one: a few probes when l
// is near, a logarithm of the distance when it is far.
const LabelEntry* seek_label(const LabelEntry* from, const LabelEntry* end, Label l) {
  const LabelEntry* lo = from;  // every entry before lo is below l
  const LabelEntry* hi = from;
  for (std::size_t step = 1; hi < end && hi->label < l; step *= 2) {
    lo = hi + 1;
    hi = static_cast<std::size_t>(end - lo) > step ? lo + step : end;
  }
  return std::lower_bound(lo, hi, l, [](const LabelEntry& e, Label x) { return e.label < x; });
}

}  // namespace

// Which nodes of [first, last) the step must compute: those some
// neighbour of which changed in the last iteration (the step is a pure
// function of the neighbours' labels), except a node with one label whose
// bound shows that it keeps it.
void PropagationPass::find_stale_nodes(std::size_t first, std::size_t last, char* stale) {
  const Adjacency& adj = *adj_;
  const std::size_t n = adj.size();
  float* const pushed_moves = pushed_[1 - push_generation_].data();
  for (std::size_t v = first; v < last; ++v) {
    const NeighbourRange neighbours = adj[static_cast<NodeId>(v)];
    SingleLabelBound& bound = bound_[v];
    const bool bounded = settings_.can_settle & (bound.top >= 0.0f);
    if (!settings_.read_pushed) {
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
  float* const push_to = settings_.push && settings_.prefetch ? acc.pushed_moves : nullptr;
  auto gather = [&](auto prefetch, auto skip_long) {
    constexpr bool kPrefetch = decltype(prefetch)::value, kSkipLong = decltype(skip_long)::value;
    if (settings_.narrow) {
      gather_runs<kPrefetch, kSkipLong>(list, count, labels.narrow.data(), labels, acc, push_to, long_run_entries_);
    } else {
      gather_runs<kPrefetch, kSkipLong>(list, count, labels.offsets.data(), labels, acc, push_to, long_run_entries_);
    }
  };
  using On = std::true_type;
  using Off = std::false_type;
  if (settings_.prefetch) {
    settings_.bound_light ? gather(On{}, On{}) : gather(On{}, Off{});
  } else {
    settings_.bound_light ? gather(Off{}, On{}) : gather(Off{}, Off{});
  }
}

// Appends the new labels of the stale nodes of [first, last) to the block's
// output and notes, per node, its run length, how far it moved and its
// bound. The other nodes keep their runs, which the join copies from
// `labels`.
void PropagationPass::propagate_block(std::size_t first, std::size_t last, PropagationScratch& acc,
                                BlockOutput& block) {
  const Adjacency& adj = *adj_;
  const LabelTable& labels = *labels_;
  LabelTable& new_labels = *new_labels_;
  char* const stale = stale_.data() + first;
  find_stale_nodes(first, last, stale);
  // What holds for a node that is not stale: the step would repeat last
  // iteration's result, which is what `labels` holds. The stale ones are
  // overwritten below.
  std::uint64_t longest = 0;
  for (std::size_t v = first; v < last; ++v) {
    move_[v] = 0.0f;
    const std::uint64_t size = labels.size(static_cast<NodeId>(v));
    new_labels.offsets[v + 1] = size;
    longest = std::max(longest, size);  // a stale node's old run counts too: an upper bound
  }
  block.longest_run = longest;
  list_stale_neighbours(first, last, stale, acc);
  std::size_t c0 = 0;
  for (std::size_t group = first; group < last; group += kNodesPerGroup) {
    const std::size_t group_end = std::min(last, group + kNodesPerGroup);
    std::size_t c1 = c0;
    for (std::size_t v = group; v < group_end; ++v) c1 += stale[v - first];
    propagate_group(c0, c1, acc, block);
    block.computed_nodes += c1 - c0;
    c0 = c1;
  }
  for (std::size_t v = first; v < last; ++v) {
    block.bounded_ends += (bound_[v].top >= 0.0f) * adj.degree(static_cast<NodeId>(v));
  }
  block.runs = acc.runs.finish_block();
}

// Computes acc.stale_nodes[c0 .. c1), one group's worth.
void PropagationPass::propagate_group(std::size_t c0, std::size_t c1, PropagationScratch& acc, BlockOutput& block) {
  const Adjacency& adj = *adj_;
  const LabelTable& labels = *labels_;
  gather_stale_runs(c0, c1, acc);
  const std::size_t listed_before = acc.first_of[c0];
  RunArena& out = acc.runs;
  for (std::size_t c = c0; c < c1; ++c) {
    const NodeId node = acc.stale_nodes[c];
    const std::size_t start = out.size();
    const LabelEntry* const before = labels.entries.data() + labels.begin(node);
    const std::size_t from = acc.starts[acc.first_of[c] - listed_before];
    const std::size_t to = acc.starts[acc.first_of[c + 1] - listed_before];
    const StepResult result = acc.skipped_long_run ? step_next_to_long_runs(c, listed_before, acc, out)
                                                   : combine_runs(acc.gathered.data() + from, to - from, p_, acc.step, out);
    block.longest_run = std::max<std::uint64_t>(block.longest_run, result.count);
    const LabelEntry* const computed = out.data() + start;
    const bool changed = !same_run(computed, result.count, labels, node);
    move_[node] = changed ? float_at_least(coefficient_move(before, labels.size(node), computed, result.count)) : 0.0f;
    if (changed) {
      ++block.changed_nodes;
      block.changed_ends += adj.degree(node);
      if (settings_.push) {
        // The neighbours are at hand in `ahead`.
        float* const to = acc.pushed_moves;
        const float move = move_[node];
        for (std::size_t i = acc.first_of[c]; i < acc.first_of[c + 1]; ++i) to[acc.ahead[i]] += move;
      }
    }
    const bool single = result.count == 1 && computed[0].coefficient == 1.0;
    bound_[node] = {settings_.can_settle && single ? float_at_most(result.maximum) : -1.0f,
                    float_at_least(result.second), 0.0f};
    new_labels_->offsets[node + 1] = result.count;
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
  const std::int64_t block_count = static_cast<std::int64_t>((n + kNodesPerBlock - 1) / kNodesPerBlock);
  std::vector<BlockOutput>& blocks = blocks_;
  blocks.resize(static_cast<std::size_t>(block_count));
  scratch_.resize(static_cast<std::size_t>(omp_get_max_threads()));
  labels.entries.resize(labels.entries.size() + LabelTable::kSpareEntries);  // see gather_runs
  if (move_before_.size() != n) forget_history(n);
  move_.resize(n);
  stale_.resize(n);
  PagedVector<std::uint64_t>& offsets = new_labels.offsets;
  offsets.assign(n + 1, 0);
  // A small graph is not worth waking a second thread, which on a busy
  // machine may first have to win back a core.
  const bool parallel = tuning.threads && block_count >= tuning.min_blocks_for_threads;
  if (!tuning.narrow_offsets) {
    labels.narrow.clear();
  } else if (labels.narrow.size() != n + 1) {
    labels.narrow_offsets();
  }
  // The bounds refine the staleness test; see keeps_single_label for p.
  settings_.can_settle = tuning.staleness_test && tuning.single_label_bounds && p > 0.0 && p <= 1.0;
  settings_.prefetch = tuning.read_ahead && n >= tuning.read_ahead_min_nodes;
  settings_.narrow = labels.narrow.size() == n + 1;
  settings_.bound_light = tuning.bound_light_runs && may_hold_long_runs_ && p > 0.0;
  long_run_entries_ = tuning.long_run_min_entries;
  choose_by_cost_ = tuning.choose_by_cost;
  if (settings_.bound_light) find_largest_coefficients(parallel);
  // The join rewrites new_labels' entries whole; until then they hold
  // nothing of use.
  if (release_output_) UnsetPagedVector<LabelEntry>().swap(new_labels.entries);
  const std::size_t threads = static_cast<std::size_t>(omp_get_max_threads());
  settings_.push = push_moves_ && threads <= kMaxPushThreads;
  settings_.read_pushed = moves_pushed_;
  if (settings_.push && pushed_[0].size() != threads * n) {
    // First pushed pass, or the threads changed: nothing to read yet.
    push_threads_ = threads;
    pushed_[0].assign(threads * n, 0.0f);
    pushed_[1].assign(threads * n, 0.0f);
    settings_.read_pushed = false;
  }

  // Where no out-of-memory handler ends the process (a library caller), a
  // failed allocation on a thread reaches the caller as an exception.
  ParallelErrors errors;
#pragma omp parallel if (parallel)
  {
    const std::size_t thread = static_cast<std::size_t>(omp_get_thread_num());
    PropagationScratch& acc = scratch_[thread];
    acc.runs.set_chunk_entries(tuning.run_chunk_entries);
    errors.guard([&] {
      acc.step.ensure(n);
      acc.step.bound_drop_test = tuning.bound_drop_test;
      if (settings_.bound_light && acc.candidate_mark.size() != n) {
        acc.candidate_mark.assign(n, 0);
        acc.mark = 0;
      }
    });
    acc.pushed_moves = settings_.push ? pushed_[push_generation_].data() + thread * n : nullptr;
#pragma omp for schedule(dynamic, 1)
    for (std::int64_t b = 0; b < block_count; ++b) {
      if (errors.failed()) continue;
      errors.guard([&] {
        blocks[b].changed_ends = 0;
        blocks[b].bounded_ends = 0;
        blocks[b].computed_nodes = 0;
        blocks[b].changed_nodes = 0;
        blocks[b].longest_run = 0;
        const std::size_t first = static_cast<std::size_t>(b) * kNodesPerBlock;
        const std::size_t last = std::min(n, first + kNodesPerBlock);
        propagate_block(first, last, acc, blocks[b]);
      });
    }
  }
  if (errors.failed()) {
    labels.entries.resize(labels.entries.size() - LabelTable::kSpareEntries);
    for (PropagationScratch& acc : scratch_) acc.runs.clear();
    errors.rethrow();
  }
  for (std::size_t v = 0; v < n; ++v) offsets[v + 1] += offsets[v];
  // The join writes every entry, so a larger block need not receive the old
  // ones first.
  if (new_labels.entries.capacity() < offsets[n] + LabelTable::kSpareEntries) {
    new_labels.entries.clear();
    new_labels.entries.reserve(offsets[n] + LabelTable::kSpareEntries);
  }
  new_labels.entries.resize(offsets[n]);
  if (tuning.narrow_offsets) {
    new_labels.narrow_offsets();
  } else {
    new_labels.narrow.clear();
  }
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
  for (std::int64_t b = 0; b < block_count; ++b) {
    const std::size_t first = static_cast<std::size_t>(b) * kNodesPerBlock;
    join_block(first, std::min(n, first + kNodesPerBlock), blocks[b].runs.first);
    if (blocks[b].runs.chunk != nullptr) blocks[b].runs.chunk->block_copied();
  }
  for (PropagationScratch& acc : scratch_) acc.runs.clear();
  labels.entries.resize(labels.entries.size() - LabelTable::kSpareEntries);
  moves_pushed_ = settings_.push;
  push_generation_ = 1 - push_generation_;
}

// Fills new_labels for the nodes [first, last): the computed nodes' runs from
// the block's output `computed`, the others' from `labels`. Node by node, and
// without a branch on which kind a node is, since that follows no pattern:
// like the gathering, each copy takes four entries at least, and the next
// node's copy overwrites what spills over. Near the end of the block the
// copies are exact, so that none reaches into another thread's block.
void PropagationPass::join_block(std::size_t first, std::size_t last, const LabelEntry* computed) {
  const LabelTable& labels = *labels_;
  LabelEntry* const to = new_labels_->entries.data();
  const LabelEntry* const kept = labels.entries.data();
  const std::uint64_t* const offsets = new_labels_->offsets.data();
  const std::uint64_t block_end = offsets[last];
  for (std::size_t v = first; v < last; ++v) {
    const std::uint64_t size = offsets[v + 1] - offsets[v];
    const bool is_computed = stale_[v];
    const LabelEntry* const sources[2] = {kept + labels.begin(static_cast<NodeId>(v)), computed};
    const LabelEntry* const from = sources[is_computed];  // an index, where ?: became a branch
    computed += size * is_computed;
    LabelEntry* const dest = to + offsets[v];
    if (offsets[v] + size + kCopiedAlways > block_end) {
      std::copy(from, from + size, dest);
      continue;
    }
    copy_run_padded(dest, from, size);
  }
}

// ------------------------------------------------------ bounded light runs

// Per node with a long run in `labels`, its largest coefficient, rounded up.
void PropagationPass::find_largest_coefficients(bool parallel) {
  const LabelTable& labels = *labels_;
  const std::int64_t n = static_cast<std::int64_t>(labels.node_count());
  largest_coefficient_.resize(static_cast<std::size_t>(n));
#pragma omp parallel for schedule(dynamic, 4096) if (parallel)
  for (std::int64_t v = 0; v < n; ++v) {
    if (labels.size(static_cast<NodeId>(v)) <= long_run_entries_) continue;
    double largest = 0.0;
    for (std::uint64_t e = labels.begin(static_cast<NodeId>(v)); e < labels.end(static_cast<NodeId>(v)); ++e) {
      const double coefficient = labels.entries[e].coefficient;  // a copy: entries are packed
      largest = coefficient > largest ? coefficient : largest;
    }
    largest_coefficient_[v] = float_at_least(largest);
  }
}

namespace {
// The runs of a group's neighbours i: short ones as gathered, long ones
// (left out of the gathering) where they lie in the table.
struct NodeRuns {
  const LabelTable& labels;
  const PropagationScratch& acc;
  const NodeId* neighbour;  // the group's list
  std::size_t long_run;

  std::size_t size(std::size_t i) const { return labels.size(neighbour[i]); }
  const LabelEntry* of(std::size_t i) const {
    return size(i) > long_run ? labels.entries.data() + labels.begin(neighbour[i]) : acc.gathered.data() + acc.starts[i];
  }
};
}  // namespace

// Stale node c of the group, whose gathering left out a long run of some
// neighbour: by the bound where it singles out labels, else whole, from the
// runs where they lie.
StepResult PropagationPass::step_next_to_long_runs(std::size_t c, std::size_t listed_before, PropagationScratch& acc,
                                                   RunArena& out) {
  const std::size_t first = acc.first_of[c] - listed_before, last = acc.first_of[c + 1] - listed_before;
  const NodeId* const neighbour = acc.ahead.data() + listed_before;
  std::uint64_t long_entries = 0, short_entries = 0;
  for (std::size_t i = first; i < last; ++i) {
    const std::size_t size = labels_->size(neighbour[i]);
    (size > long_run_entries_ ? long_entries : short_entries) += size;
  }
  if (long_entries == 0) {
    const std::size_t from = acc.starts[first], to = acc.starts[last];
    return combine_runs(acc.gathered.data() + from, to - from, p_, acc.step, out);
  }
  // Short runs are read twice, long ones searched: that pays when the long
  // runs hold more.
  const bool pays = !choose_by_cost_ || long_entries > short_entries;
  StepResult result;
  if (pays && step_bounding_light_runs(first, last, neighbour, acc, out, result)) return result;
  // Whole, in neighbour order.
  const NodeRuns runs{*labels_, acc, neighbour, long_run_entries_};
  NeighbourSums found;
  for (std::size_t i = first; i < last; ++i) sum_neighbour_labels(runs.of(i), runs.size(i), acc.step, found);
  return finish_step(p_, found, acc.step, out);
}

// The step for a node some of whose neighbours' runs are long. The short runs
// are summed first: their sums are at most the labels' final ones, and every
// label sums to at most its short-run sum plus the total of the long runs'
// largest coefficients. The largest short-run sum, less its rounding, is then
// a floor for the maximum; a label whose ceiling stays below min(p, 1) times
// that floor is dropped and is not the largest. The other labels, usually a
// few, are summed exactly, in neighbour order, the long runs contributing
// only to them; so the kept labels and their coefficients are the step's
// own. Returns false, with the scratch clean, when the bound does not single
// out labels.
// The second-largest sum it gives is an upper bound, which is all the
// single-label bounds need.
bool PropagationPass::step_bounding_light_runs(std::size_t first, std::size_t last, const NodeId* neighbour,
                                               PropagationScratch& acc, RunArena& out,
                                               StepResult& result) {
  StepScratch& s = acc.step;
  const NodeRuns runs{*labels_, acc, neighbour, long_run_entries_};

  NeighbourSums partial;
  double light_total = 0.0;
  for (std::size_t i = first; i < last; ++i) {
    const std::size_t size = runs.size(i);
    if (size > long_run_entries_) {
      light_total += largest_coefficient_[neighbour[i]];
    } else {
      sum_neighbour_labels(runs.of(i), size, s, partial);
    }
  }
  auto clean = [&] {
    for (std::size_t j = 0; j < partial.labels_met; ++j) s.sums[s.touched[j]] = -0.0;
  };
  // Sums of at most `degree` terms of one sign, in double: each is within
  // degree ulps of its real value, and the floats of the long runs' largest
  // coefficients are rounded up.
  const double degree = static_cast<double>(last - first);
  const double rounding = 1e-9 + 4.0 * degree * DBL_EPSILON;
  const double light_bound = light_total * (1.0 + rounding) + 1e-300;
  const double p_or_one = p_ < 1.0 ? p_ : 1.0;
  const double cutoff = p_or_one * partial.maximum * (1.0 - rounding) * (1.0 - rounding);
  if (partial.labels_met == 0 || !(light_bound < cutoff)) {
    clean();
    return false;
  }

  if (++acc.mark == 0) {  // wrapped: the old marks could be mistaken for new ones
    std::fill(acc.candidate_mark.begin(), acc.candidate_mark.end(), 0);
    acc.mark = 1;
  }
  const std::uint32_t mark = acc.mark;
  std::uint32_t* const marked = acc.candidate_mark.data();
  acc.candidates.clear();
  double highest_left_out = light_bound;  // labels met in long runs only
  for (std::size_t j = 0; j < partial.labels_met; ++j) {
    const Label l = s.touched[j];
    const double ceiling = s.sums[l] * (1.0 + rounding) + light_bound;
    s.sums[l] = -0.0;
    if (ceiling < cutoff) {
      highest_left_out = std::max(highest_left_out, ceiling);
    } else {
      marked[l] = mark;
      acc.candidates.push_back(l);
    }
  }
  std::sort(acc.candidates.begin(), acc.candidates.end());

  NeighbourSums found;
  for (std::size_t i = first; i < last; ++i) {
    const LabelEntry* const run = runs.of(i);
    const std::size_t size = runs.size(i);
    if (size <= long_run_entries_) {
      for (std::size_t j = 0; j < size; ++j) {
        if (marked[run[j].label] == mark) sum_neighbour_labels(run + j, 1, s, found);
      }
      continue;
    }
    // The candidates' entries of the long run, each sought from where the
    // last was found.
    const LabelEntry* at = run;
    const LabelEntry* const run_end = run + size;
    for (const Label l : acc.candidates) {
      at = seek_label(at, run_end, l);
      if (at == run_end) break;
      if (at->label == l) sum_neighbour_labels(at, 1, s, found);
    }
  }
  result = finish_step(p_, found, s, out);
  result.second = std::max(result.second, highest_left_out);
  return true;
}

void PropagationPass::plan_next(const Tuning& tuning) {
  std::swap(move_, move_before_);
  std::uint64_t changed_ends = 0, bounded_ends = 0, longest = 0, computed_entries = 0;
  for (const BlockOutput& block : blocks_) {
    changed_ends += block.changed_ends;
    bounded_ends += block.bounded_ends;
    longest = std::max(longest, block.longest_run);
    computed_entries += block.runs.entries;
  }
  // With more changed neighbours than nodes nearly every node is stale, and
  // looking for the few that are not costs more than computing them.
  every_node_stale_ = !tuning.staleness_test || (tuning.choose_by_cost && changed_ends > move_.size());
  may_hold_long_runs_ = longest > tuning.long_run_min_entries;
  // Where the computed runs come to a quarter of the table or more, the old
  // table's memory beside them is better given back than kept for reuse.
  release_output_ = !tuning.choose_by_cost || 4 * computed_entries >= new_labels_->entry_count();
  // Pushing costs a write per neighbour of a changed node, reading a read
  // per neighbour of a bounded node. The next iteration pushes when that is
  // fewer, as far as this one tells.
  push_moves_ = tuning.staleness_test && tuning.push_moves && move_.size() >= tuning.push_min_nodes &&
                (!tuning.choose_by_cost || changed_ends < bounded_ends);
}

// ---------------------------------------------------------- label renumbering

std::size_t PropagationPass::rank_count(std::size_t node_count) const {
  return label_of_rank_.empty() ? node_count : label_of_rank_.size();
}

// The labels in the tables are ranks among the labels once present, ascending
// with the labels they stand for; label_of_rank_ translates them back (empty:
// every label stands for itself). Renumbering the present labels 0, 1, ...
// keeps every comparison between labels, and so the results, as they were,
// while the sums and counts indexed by label shrink to a dense block.
void PropagationPass::renumber_labels(const Tuning& tuning, LabelTable& labels, std::vector<Label>& present,
                                      std::initializer_list<PagedVector<std::uint32_t>*> counts) {
  const std::size_t numbers = rank_count(labels.node_count());
  // With no label left there is nothing to renumber (and an empty
  // translation would read as "labels stand for themselves").
  if (!tuning.renumber_labels || present.empty() || numbers < tuning.renumber_min_labels ||
      present.size() * tuning.renumber_numbers_per_label > numbers) {
    return;
  }
  std::vector<Label> new_rank(numbers, 0);
  std::vector<Label> stands_for(present.size());
  for (std::size_t i = 0; i < present.size(); ++i) {
    const Label r = present[i];
    new_rank[r] = static_cast<Label>(i);
    stands_for[i] = label_of(r);
  }
  for (LabelEntry& e : labels.entries) e.label = new_rank[e.label];
  for (std::size_t i = 0; i < present.size(); ++i) {
    const Label r = present[i];
    for (PagedVector<std::uint32_t>* by_label : counts) {
      const std::uint32_t count = (*by_label)[r];
      (*by_label)[r] = 0;
      (*by_label)[i] = count;  // i <= r, and slot i was read before
    }
    present[i] = static_cast<Label>(i);
  }
  label_of_rank_ = std::move(stands_for);
}
