// vanso-mpi's propagation by the engine's pass (propagation_pass.h). The pass
// runs on the rank's local view: a graph of the owned nodes, their lists in
// local indices but in the lists' global order (so every sum runs in the
// one-process order), and of the ghosts, which have no lists and whose runs
// their owners send after each pass. What the pass's speed-ups rely on
// (tuning.h) holds on such a view, as follows:
// - the staleness test and single-label bounds read the neighbours' moves:
//   a ghost's is set from its old and new run once they arrive;
// - twin classes: nodes of equal lists in local indices have equal lists,
//   so a class spread over ranks is a class on each of them;
// - pushed moves: a ghost's move is known only after the pass, and a ghost
//   has no list to push it along, so they are off on a rank with ghosts;
//   so is the staleness test from the changes, whose list misses ghosts;
// - compact equal runs are off: the ranks read and send runs entry by entry;
// - the counts by deltas are the rank's own (count_by_deltas), summed at the
//   labels' owners; renumbering and the locality order belong to the
//   one-process loop, not to the pass: labels stay node ids of the whole
//   graph, and local sums keep each thread's sums small.
#include <omp.h>

#include <algorithm>
#include <cstring>

#include "mpi/distributed_run.h"
#include "mpi/collectives.h"
#include "single_label_bound.h"

using collectives::exchange_lists;

namespace {

// Sorts the deltas by label and sums each label's into one.
void combine_deltas(std::vector<LabelDelta>& deltas) {
  std::sort(deltas.begin(), deltas.end(), [](const LabelDelta& a, const LabelDelta& b) { return a.label < b.label; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < deltas.size();) {
    LabelDelta total{deltas[i].label, 0};
    for (; i < deltas.size() && deltas[i].label == total.label; ++i) total.delta += deltas[i].delta;
    if (total.delta != 0) deltas[kept++] = total;
  }
  deltas.resize(kept);
}

// A thread's deltas are combined once they reach this many, so that they
// take memory by the labels they touch rather than by the entries read
// (the first iterations change nearly every node).
constexpr std::size_t kDeltasCombinedFrom = std::size_t{1} << 20;

Tuning for_local_view(Tuning tuning, bool has_ghosts) {
  if (has_ghosts) tuning.push_moves = false;
  // It marks the neighbours of the nodes the pass changed; a ghost changes
  // in the exchange, outside the pass's list.
  if (has_ghosts) tuning.mark_stale_from_changes = false;
  // The counts by deltas, the exchange and the communities read the runs
  // entry by entry, as plain runs.
  tuning.compact_equal_runs = false;
  return tuning;
}

bool same_run(const LabelTable& a, const LabelTable& b, NodeId v) {
  return a.size(v) == b.size(v) && (a.size(v) == 0 || std::memcmp(a.run(v), b.run(v), a.size(v) * sizeof(LabelEntry)) == 0);
}

}  // namespace

void DistributedRun::build_local_view() {
  tuning_ = for_local_view(tuning_, !layout_.ghosts.empty());
  const std::size_t local = layout_.local_count();
  local_adj_.offsets.assign(graph_.offsets.begin(), graph_.offsets.end());
  local_adj_.offsets.resize(local + 1, graph_.offsets.back());  // ghosts: no lists
  pass_.reset(local);
  pass_.set_computed_nodes(layout_.owned);  // ghosts keep their runs until the exchange
}

// The lists in local indices are the layout's: the rough cores read them
// before the loop, the communities after it, the pass during it.
void DistributedRun::lend_lists_to_pass(bool lend) {
  if (tuning_.gather_runs && lend == local_adj_.targets.empty()) local_adj_.targets.swap(layout_.local_targets);
}

// next_ from table_: the owned runs as the step gives them, the ghosts' as
// they were, for the exchange to replace (finish_ghosts).
void DistributedRun::compute_by_pass() {
  pass_.set_label_numbers(graph_.node_count);  // labels are node ids of the whole graph
  pass_.compute(local_adj_, table_, next_, p_, tuning_);
  // One rank alone, where the pass kept no list of its changes (many
  // changed): the counts whole, as one process counts them, and no run to
  // send.
  if (graph_.ranks == 1 && !pass_.listed_changes()) {
    label_counts_.assign(layout_.owned, 0);
    next_.for_each_label([&](Label l) { ++label_counts_[l]; });
    return;
  }
  mark_changed_owned();
  count_by_deltas();
}

// Which owned runs the pass changed: its own list where it kept one (it
// compares each run it computes with the one before, bit for bit), else by
// comparing the tables.
void DistributedRun::mark_changed_owned() {
  changed_.assign(layout_.local_count(), 0);
  if (pass_.listed_changes()) {
    pass_.for_each_changed([&](NodeId v) { changed_[v] = v < layout_.owned; });
    return;
  }
  const std::int64_t n = static_cast<std::int64_t>(layout_.owned);
#pragma omp parallel for schedule(static) num_threads(threads_) if (threads_ > 1 && n >= 4096)
  for (std::int64_t i = 0; i < n; ++i) changed_[i] = !same_run(next_, table_, static_cast<NodeId>(i));
}

// The counts of next_'s labels from table_'s: each changed node's labels
// before count once less, after once more. Labels this rank owns are
// counted here (shared among the threads, each count's adds in any order
// with the same total), the others' deltas summed per label and sent to the
// owners.
void DistributedRun::count_by_deltas() {
  const NodeId first = graph_.first_owned(), end = graph_.end_owned();
  std::uint32_t* const counts = label_counts_.data();
  std::vector<std::vector<LabelDelta>> elsewhere(static_cast<std::size_t>(threads_));
  const std::int64_t n = static_cast<std::int64_t>(layout_.owned);
#pragma omp parallel num_threads(threads_) if (threads_ > 1 && n >= 4096)
  {
    std::vector<LabelDelta>& mine = elsewhere[static_cast<std::size_t>(omp_get_thread_num())];
    std::size_t combine_at = kDeltasCombinedFrom;
    auto add = [&](const LabelTable& table, NodeId v, std::int32_t delta) {
      for (const LabelEntry* e = table.run(v); e != table.run(v) + table.size(v); ++e) {
        if (e->label >= first && e->label < end) {
          // Modulo 2^32: the total is right, whatever the order.
          __atomic_fetch_add(counts + (e->label - first), static_cast<std::uint32_t>(delta), __ATOMIC_RELAXED);
        } else {
          mine.push_back({e->label, delta});
        }
      }
    };
#pragma omp for schedule(dynamic, 4096)
    for (std::int64_t i = 0; i < n; ++i) {
      if (!changed_[static_cast<std::size_t>(i)]) continue;
      add(table_, static_cast<NodeId>(i), -1);
      add(next_, static_cast<NodeId>(i), 1);
      if (mine.size() >= combine_at) {
        combine_deltas(mine);
        combine_at = std::max(kDeltasCombinedFrom, 2 * mine.size());
      }
    }
    combine_deltas(mine);
  }
  for (std::size_t t = 1; t < elsewhere.size(); ++t) {
    elsewhere[0].insert(elsewhere[0].end(), elsewhere[t].begin(), elsewhere[t].end());
    std::vector<LabelDelta>().swap(elsewhere[t]);
  }
  send_deltas_to_owners(elsewhere[0]);
}

// Sums the deltas per label, sends each label's to its owner and adds what
// the others sent to this rank's counts.
void DistributedRun::send_deltas_to_owners(std::vector<LabelDelta>& deltas) {
  combine_deltas(deltas);
  std::vector<std::vector<LabelDelta>> out(static_cast<std::size_t>(graph_.ranks));
  int owner = 0;
  for (const LabelDelta& d : deltas) {
    while (d.label >= graph_.owned_begin[static_cast<std::size_t>(owner) + 1]) ++owner;
    out[static_cast<std::size_t>(owner)].push_back(d);
  }
  std::vector<LabelDelta>().swap(deltas);
  for (const LabelDelta& d : exchange_lists(out, graph_.comm)) {
    label_counts_[d.label - graph_.first_owned()] += static_cast<std::uint32_t>(d.delta);
  }
}

// The owned nodes' changed runs go to the ranks holding them as ghosts, and
// next_'s ghosts get their new runs.
void DistributedRun::share_changed_runs() { finish_ghosts(exchange_changed_runs(next_)); }

// A ghost whose owner sent its new run gets it in next_ (the pass kept its
// old one), after the others' runs, or the span of the ghost whose run it
// shares. Its move, for the next pass's staleness test and bounds, is the
// one its owner recorded: the same function of the same two runs. The pass
// gave the others no move.
void DistributedRun::finish_ghosts(const ReceivedRuns& received) {
  for (std::size_t g = 0; g < layout_.ghosts.size(); ++g) {
    if (received.run[g] == nullptr) continue;
    const NodeId v = static_cast<NodeId>(layout_.owned + g);
    const std::size_t size = received.size[g];
    if (!received.same_as.empty() && received.same_as[g] != kOwnRun) {
      next_.set_run(v, next_.begin(static_cast<NodeId>(layout_.owned + received.same_as[g])), size);
      next_.set_shares_runs();
    } else {
      const std::uint64_t at = next_.entries.size();
      next_.entries.resize(at + size);
      if (size != 0) std::memcpy(next_.entries.data() + at, received.run[g], size * sizeof(LabelEntry));
      next_.set_run(v, at, size);
    }
    pass_.set_move(v, float_at_least(coefficient_move(table_.run(v), table_.size(v), next_.run(v), size)));
  }
  follow_shared_ghosts(received);
}

// Which ghosts share a stored run in next_, for the next pass to keep them
// so: those sent as one, and those that shared a run whose holder got a new
// one while they did not (the first of them holds it now).
void DistributedRun::follow_shared_ghosts(const ReceivedRuns& received) {
  const std::size_t ghosts = layout_.ghosts.size();
  if (ghost_root_.empty() && received.same_as.empty()) return;
  if (ghost_root_.empty()) {
    ghost_root_.resize(ghosts);
    for (std::size_t g = 0; g < ghosts; ++g) ghost_root_[g] = static_cast<std::uint32_t>(g);
  }
  std::vector<std::uint32_t> moved_to;  // per former holder, the ghost holding its run now
  std::vector<TwinClasses::Member> pairs;
  for (std::size_t g = 0; g < ghosts; ++g) {
    std::uint32_t& root = ghost_root_[g];
    if (received.run[g] != nullptr) {
      const bool shared = !received.same_as.empty() && received.same_as[g] != kOwnRun;
      root = shared ? received.same_as[g] : static_cast<std::uint32_t>(g);
    } else if (root != g && received.run[root] != nullptr) {
      if (moved_to.empty()) moved_to.assign(ghosts, kOwnRun);
      if (moved_to[root] == kOwnRun) moved_to[root] = static_cast<std::uint32_t>(g);
      root = moved_to[root];
    }
    if (root != g) pairs.push_back({static_cast<NodeId>(layout_.owned + g), static_cast<NodeId>(layout_.owned + root)});
  }
  if (pairs.empty()) ghost_root_.clear();
  pass_.set_shared_kept_runs(std::move(pairs));
}
