// Community detection up to the final labels: rough cores, the starting
// labels, and the propagation with its convergence test (communities.cc
// builds the communities from the labels). The containers are flat arrays
// indexed by node id or label (labels stay below node_count until
// splitting), but every walk, tie-break and floating-point operation keeps
// the one order that defines the results, so they are identical for any
// number of threads.
#include "vanso_unweighted.h"

#include <algorithm>
#include <iostream>

#include "compact_runs.h"
#include "propagation_step.h"

Algorithm::Algorithm(Graph* graph) : graph(graph), report(&std::cout) {}

void Algorithm::execute_vanso() {
  min_counts.clear();
  label_counts.clear();
  labels.clear();
  new_labels.clear();
  coms.clear();
  iteration_count = 0;
  interrupted = false;
  initvanso();
  if (on_step) on_step(Step::seeded);
  while (run_iteration()) {
    if (should_stop && should_stop()) {
      expand_compact_runs(labels);
      restore_labels();
      interrupted = true;
      return;
    }
    if (progress) progress->iteration(iteration_count, recomputed_nodes(), present_labels_.size());
  }
  clear_status_line();
  if (report) {
    *report << "number of iterations of label propagation: " << iteration_count << '\n'
            << std::flush;
  }
  if (progress) progress->stage("removing contained communities");
  if (on_step) on_step(Step::removing);
  removeSubs();
  if (progress) progress->stage("splitting disconnected communities");
  if (on_step) on_step(Step::splitting);
  splitDisconnectComs();
}

std::uint64_t Algorithm::recomputed_nodes() const {
  return tuning.gather_runs ? pass_.recomputed_nodes() : graph->adjacency.size();
}

// ---------------------------------------------------------------- rough cores

namespace {

// Nodes by degree, then id, ascending: a counting sort by degree that keeps
// ids ascending within each degree.
std::vector<NodeId> nodes_by_degree(const std::vector<std::uint32_t>& degree_of, std::uint32_t max_degree) {
  const std::size_t n = degree_of.size();
  std::vector<std::uint64_t> degree_start(std::size_t{max_degree} + 2, 0);
  for (std::size_t v = 0; v < n; ++v) ++degree_start[degree_of[v] + 1];
  for (std::size_t d = 0; d + 1 < degree_start.size(); ++d) degree_start[d + 1] += degree_start[d];
  std::vector<NodeId> by_degree(n);
  for (std::size_t v = 0; v < n; ++v) by_degree[degree_start[degree_of[v]]++] = static_cast<NodeId>(v);
  return by_degree;
}

// The seed's partner: its eligible neighbour of largest degree, smallest id
// on ties; false when it has none. partner_degree is 0 for a node that may
// not become a partner.
inline bool find_partner(NeighbourRange neighbours, const std::vector<std::uint32_t>& partner_degree,
                         NodeId& partner) {
  std::uint32_t best = 0;
  for (NodeId x : neighbours) {
    const std::uint32_t d = partner_degree[x];
    if (d > best) {
      best = d;
      partner = x;
    }
  }
  return best > 0;
}

// The candidates: the well-connected common neighbours of seed and partner,
// used or not, as (degree, id) packed and ascending. The seed's neighbours
// are marked with `mark`, so one pass over the partner's finds them without
// the unpredictable branches of a merge; the sort fixes their order.
inline void find_candidates(const Adjacency& adj, NodeId seed, NodeId partner, std::uint32_t mark,
                            const std::vector<std::uint32_t>& degree_of, std::uint32_t min_core_degree,
                            std::vector<std::uint32_t>& seed_mark, std::vector<std::uint64_t>& candidates) {
  candidates.clear();
  for (NodeId x : adj[seed]) seed_mark[x] = mark;
  for (NodeId y : adj[partner]) {
    const std::uint64_t degree = degree_of[y];
    if (seed_mark[y] == mark && degree >= min_core_degree) candidates.push_back(degree << 32 | y);
  }
  std::sort(candidates.begin(), candidates.end());
}

// The growth: take the smallest (degree, id) candidate into the core, keep
// only the candidates adjacent to it, and so on while any is left. `use`
// marks each node taken.
template <class Use>
inline void grow_core(const Adjacency& adj, std::vector<std::uint64_t>& candidates, std::vector<NodeId>& members,
                      Use use) {
  std::size_t head = 0;
  while (head < candidates.size()) {
    const NodeId u = static_cast<NodeId>(candidates[head++]);
    use(u);
    members.push_back(u);
    const NeighbourRange nu = adj[u];
    std::size_t keep = head;
    for (std::size_t j = head; j < candidates.size(); ++j) {
      const NodeId x = static_cast<NodeId>(candidates[j]);
      if (std::binary_search(nu.begin(), nu.end(), x)) candidates[keep++] = candidates[j];
    }
    candidates.resize(keep);
  }
}

// Seeds come in degree order, so their ids jump: what the seed kSeedsAhead
// places on will read, by_degree[ahead], and the list of the one half as far.
constexpr std::size_t kSeedsAhead = 16;
inline void read_ahead_for_seeds(const Adjacency& adj, const std::vector<NodeId>& by_degree,
                                 const std::vector<char>& used, std::size_t ahead) {
  const NodeId far = by_degree[ahead];
  __builtin_prefetch(&used[far]);
  __builtin_prefetch(&adj.offsets[far]);
  const NodeId nearer = by_degree[ahead + kSeedsAhead / 2];
  __builtin_prefetch(adj.targets.data() + adj.offsets[nearer]);
}

// A core as found: its key and where its members lie.
struct FoundCore {
  Label key;
  std::uint64_t begin, end;
};

// The cores stored under their keys, ascending.
void store_by_key(std::vector<FoundCore>& found, const std::vector<NodeId>& found_members, RoughCores& out) {
  std::sort(found.begin(), found.end(), [](const FoundCore& x, const FoundCore& y) { return x.key < y.key; });
  for (const FoundCore& core : found) {
    out.keys.push_back(core.key);
    out.members.insert(out.members.end(), found_members.begin() + core.begin, found_members.begin() + core.end);
    out.offsets.push_back(out.members.size());
  }
}

}  // namespace

void Algorithm::roughcores(RoughCores& out) {
  out.clear();
  const Adjacency& adj = graph->adjacency;
  const std::size_t n = adj.size();
  // Degrees, and per node its degree while it may still become a partner (0
  // once used or when too small), each in one small array: the partner search
  // reads them for every neighbour of every seed.
  std::vector<std::uint32_t> degree_of(n), partner_degree(n);
  std::uint32_t max_degree = 0;
  for (std::size_t v = 0; v < n; ++v) {
    degree_of[v] = static_cast<std::uint32_t>(adj.degree(static_cast<NodeId>(v)));
    partner_degree[v] = degree_of[v] >= min_core_degree ? degree_of[v] : 0;
    max_degree = std::max(max_degree, degree_of[v]);
  }
  const std::vector<NodeId> by_degree = nodes_by_degree(degree_of, max_degree);

  // Whether a seed is used could be read from partner_degree too, but the
  // seeds come in random order, and this array is a quarter of the size: on
  // 10^6 nodes rough cores take 15% longer without it.
  std::vector<char> used(n, 0);
  std::vector<std::uint32_t> seed_mark(n, 0);
  std::vector<std::uint64_t> candidates;
  std::vector<NodeId> members;
  std::vector<FoundCore> found;
  std::vector<NodeId> found_members;
  auto use = [&](NodeId v) {
    used[v] = 1;
    partner_degree[v] = 0;
  };

  // Seeds from the highest degree down; among equal degrees, larger id first.
  for (std::size_t i = n; i-- > 0;) {
    const NodeId seed = by_degree[i];
    if (degree_of[seed] < min_core_degree) break;
    if (tuning.read_ahead_in_cores && i >= kSeedsAhead) read_ahead_for_seeds(adj, by_degree, used, i - kSeedsAhead);
    if (used[seed]) continue;
    NodeId partner = 0;
    if (!find_partner(adj[seed], partner_degree, partner)) continue;
    use(seed);
    use(partner);
    members.assign({seed, partner});
    const std::uint32_t mark = static_cast<std::uint32_t>(n - i);  // distinct per seed, never 0
    find_candidates(adj, seed, partner, mark, degree_of, min_core_degree, seed_mark, candidates);
    grow_core(adj, candidates, members, use);
    std::sort(members.begin(), members.end());
    found.push_back({partner, found_members.size(), found_members.size() + members.size()});
    found_members.insert(found_members.end(), members.begin(), members.end());
  }

  store_by_key(found, found_members, out);
}

// ------------------------------------------------------------- initial labels

void Algorithm::initvanso() {
  if (tables_in_order_) order_.restore(graph->adjacency);  // a loop left unfinished
  tables_in_order_ = false;
  const std::size_t n = graph->adjacency.size();
  labels.reset(n);
  new_labels.reset(n);
  // The cores only seed the labels; their memory is free for the run.
  RoughCores cores;
  roughcores(cores);

  // A node in k cores carries their keys, ascending, each with 1.0 / k (the
  // sum of k ones is exactly k).
  std::vector<std::uint32_t> core_count(n, 0);
  std::vector<char> is_core_key(n, 0);
  for (std::size_t c = 0; c < cores.size(); ++c) {
    is_core_key[cores.keys[c]] = 1;
    for (NodeId m : cores.members_of(c)) ++core_count[m];
  }
  // Each node carries at least one label: its cores' keys, or one own label.
  std::vector<std::uint64_t> cursor(n);
  std::uint64_t laid_out = 0;
  for (std::size_t v = 0; v < n; ++v) {
    const std::uint32_t size = std::max<std::uint32_t>(core_count[v], 1);
    labels.set_run(static_cast<NodeId>(v), laid_out, size);
    cursor[v] = laid_out;
    laid_out += size;
  }
  labels.entries.resize(laid_out);
  for (std::size_t c = 0; c < cores.size(); ++c) {
    for (NodeId m : cores.members_of(c)) {
      labels.entries[cursor[m]++] = {cores.keys[c], 1.0 / static_cast<double>(core_count[m])};
    }
  }
  // Own labels: the smallest label no core holds, in ascending node order.
  Label next_free = 0;
  for (std::size_t v = 0; v < n; ++v) {
    if (core_count[v] > 0) continue;
    while (is_core_key[next_free]) ++next_free;
    labels.entries[labels.begin(static_cast<NodeId>(v))] = {next_free++, 1.0};
  }

  label_counts.assign(n, 0);
  min_counts.assign(n, 0);
  counts_follow_labels_ = false;
  order_.build(graph->adjacency, tuning);
  tables_in_order_ = order_.on();
  tail_ordered_ = false;
  recomputed_before_ = n;
  order_.to_internal(labels);
  pass_.reset(n);
  numbers_.forget();
  list_present_labels();
  // The seeded labels are spread over the node ids: dense numbers shrink
  // every thread's sums in the first iterations, where they are largest.
  numbers_.renumber(tuning, labels, present_labels_, {&min_counts, &label_counts},
                    tuning.renumber_numbers_per_label_at_start);
}

void Algorithm::list_present_labels() {
  std::vector<char> present(labels.node_count(), 0);
  for (const LabelEntry& e : labels.entries) present[e.label] = 1;
  present_labels_.clear();
  for (std::size_t l = 0; l < present.size(); ++l) {
    if (present[l]) present_labels_.push_back(static_cast<Label>(l));
  }
}

// ------------------------------------------------------------ propagation step

// Node v's new labels, computed plainly; new_labels is rebuilt with v's run
// replaced (the run computes all nodes at once, in a pass).
void Algorithm::propagate_vanso(NodeId v) {
  StepScratch scratch;
  scratch.ensure(labels.node_count());
  scratch.bound_drop_test = tuning.bound_drop_test;
  std::vector<LabelEntry> computed;
  step_node(graph->adjacency, labels, v, p, scratch, computed);
  LabelTable updated;
  const std::size_t n = new_labels.node_count();
  updated.reset(n);
  for (NodeId u = 0; u < n; ++u) {
    if (u == v) {
      updated.entries.insert(updated.entries.end(), computed.begin(), computed.end());
    } else {
      updated.entries.insert(updated.entries.end(), new_labels.run(u), new_labels.run(u) + new_labels.size(u));
    }
    updated.end_run(u);
  }
  new_labels = std::move(updated);
}

// One iteration as it reads: every node in ascending order, each from the
// neighbours' runs where they lie in `labels`.
void Algorithm::propagate_plainly() {
  const Adjacency& adj = graph->adjacency;
  const std::size_t n = adj.size();
  new_labels.reset(n);
  StepScratch scratch;
  scratch.ensure(labels.node_count());
  scratch.bound_drop_test = tuning.bound_drop_test;
  for (std::size_t v = 0; v < n; ++v) {
    step_node(adj, labels, static_cast<NodeId>(v), p, scratch, new_labels.entries);
    new_labels.end_run(static_cast<NodeId>(v));
  }
}

// ------------------------------------------------------------ convergence test

void Algorithm::count() {
  if (counts_follow_labels_ && tuning.gather_runs && tuning.delta_counts && pass_.listed_changes()) {
    pass_.for_each_changed([&](NodeId v) {
      labels.for_each_label_of(v, [&](Label l) { --label_counts[l]; });  // its run may be compact
      new_labels.for_each_label_of(v, [&](Label l) { ++label_counts[l]; });
    });
    return;
  }
  label_counts.assign(numbers_.renumbered() ? numbers_.number_count() : new_labels.node_count(), 0);
  new_labels.for_each_label([&](Label l) { ++label_counts[l]; });
}

bool Algorithm::run_iteration() {
  ++iteration_count;
  if (tuning.gather_runs) {
    pass_.set_label_numbers(numbers_.renumbered() ? numbers_.number_count() : labels.node_count());
    pass_.allow_compact_input(true);
    pass_.compute(graph->adjacency, labels, new_labels, p, tuning);
  } else {
    propagate_plainly();
  }
  count();
  counts_follow_labels_ = false;  // they are new_labels' now, until the swap
  if (on_step) on_step(Step::iterated);
  if (labels_settled()) {
    // The pass's memory first: the lists going back to node order take some.
    pass_.release_working_memory();
    expand_compact_runs(labels);
    expand_compact_runs(new_labels);
    restore_labels();
    return false;
  }
  // labels becomes new_labels, which the next iteration rewrites whole.
  if (tuning.gather_runs) pass_.plan_next(tuning);
  std::swap(labels, new_labels);
  counts_follow_labels_ = true;
  order_for_tail();
  numbers_.renumber(tuning, labels, present_labels_, {&min_counts, &label_counts}, tuning.renumber_numbers_per_label);
  return true;
}

// Once few nodes are recomputed, their labels are nearly the communities:
// numbered by strongest label, a node's neighbours' runs lie near its own,
// where most of the tail's time is waiting for them.
void Algorithm::order_for_tail() {
  if (tail_ordered_ || !tuning.gather_runs || !tuning.tail_order) return;
  const std::size_t n = graph->adjacency.size();
  const std::uint64_t recomputed = pass_.recomputed_nodes(), before = recomputed_before_;
  recomputed_before_ = recomputed;
  if (n < tuning.tail_order_min_nodes || recomputed * tuning.tail_order_nodes_per_recomputed > n) return;
  if (tuning.choose_by_cost && (recomputed * tuning.tail_order_max_nodes_per_recomputed < n || 8 * recomputed < 7 * before)) {
    return;
  }
  tail_ordered_ = true;  // tried once, taken or not
  const std::size_t label_numbers = numbers_.renumbered() ? numbers_.number_count() : labels.node_count();
  const std::vector<NodeId> from = order_.regroup_by_strongest_label(
      graph->adjacency, labels, label_numbers, tuning.choose_by_cost ? tuning.tail_order_min_locality_gain : -1.0);
  if (from.empty()) return;
  // new_labels is rewritten whole by the next pass: its entries go back
  // now, where the renumbering needs room.
  UnsetPagedVector<LabelEntry>().swap(new_labels.entries);
  order_.reorder(graph->adjacency, from);
  NodeOrder::move_runs(labels, from);
  NodeOrder::move_runs(new_labels, from);
  pass_.renumber_nodes(from);
  tables_in_order_ = true;
}

// The labels of new_labels are a subset of those of labels, and min_counts
// only holds labels of labels, so walking present_labels_ covers every key of
// both count maps. A count of 0 stands for a missing key. When the run goes
// on, min_counts takes the candidate and present_labels_ the labels of
// new_labels.
bool Algorithm::labels_settled() {
  bool vanished = false;
  for (Label l : present_labels_) {
    if (label_counts[l] == 0) {
      vanished = true;
      break;
    }
  }
  auto candidate = [&](Label l) -> std::uint32_t {
    if (vanished) return label_counts[l];
    if (min_counts[l] == 0 || label_counts[l] == 0) return 0;
    return std::min(min_counts[l], label_counts[l]);
  };
  bool settled = true;
  for (Label l : present_labels_) {
    if (candidate(l) != min_counts[l]) {
      settled = false;
      break;
    }
  }
  if (settled) return true;

  std::size_t still_present = 0;
  for (Label l : present_labels_) {
    min_counts[l] = candidate(l);
    if (label_counts[l] > 0) present_labels_[still_present++] = l;
  }
  present_labels_.resize(still_present);
  return false;
}

// The loop is over: the tables go back to node order, and every number in
// them, the counts and the present labels becomes the label it stands for,
// so that whoever reads them next reads labels. Numbers ascend with their
// labels and are never larger.
void Algorithm::restore_labels() {
  if (tables_in_order_) {
    order_.restore(graph->adjacency);
    order_.to_nodes(labels);
    order_.to_nodes(new_labels);
    tables_in_order_ = false;
  }
  if (!numbers_.renumbered()) return;
  const bool parallel = tuning.threads;
  for (LabelTable* table : {&labels, &new_labels}) {
    const std::int64_t size = static_cast<std::int64_t>(table->entries.size());
    LabelEntry* const entries = table->entries.data();
#pragma omp parallel for schedule(static) if (parallel && size >= (std::int64_t{1} << 20))
    for (std::int64_t e = 0; e < size; ++e) entries[e].label = numbers_.label_of(entries[e].label);
  }
  for (PagedVector<std::uint32_t>* counts : {&label_counts, &min_counts}) {
    counts->resize(labels.node_count(), 0);  // by number, they had a slot per number only
    // From the top down, each slot is read before any number below it can
    // move there.
    for (std::size_t r = numbers_.number_count(); r-- > 0;) {
      const std::uint32_t c = (*counts)[r];
      (*counts)[r] = 0;
      (*counts)[numbers_.label_of(static_cast<Label>(r))] = c;
    }
  }
  for (Label& l : present_labels_) l = numbers_.label_of(l);
  numbers_.forget();
}
