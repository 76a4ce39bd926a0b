// Community detection up to the final labels: rough cores, the starting
// labels, and the propagation with its convergence test (communities.cc
// builds the communities from the labels). The containers are flat arrays
// indexed by node id or label (labels stay below node_count until
// splitting), but every walk, tie-break and floating-point operation keeps
// the one order that defines the results, so they are identical for any
// number of threads.
#include "vanso_unweighted.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <iostream>

#include "bit_cast.h"
#include "single_label_bound.h"
#include "smallest_kept_sum.h"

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
  while (run_iteration()) {
    if (should_stop && should_stop()) {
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
  removeSubs();
  if (progress) progress->stage("splitting disconnected communities");
  splitDisconnectComs();
}

std::uint64_t Algorithm::recomputed_nodes() const {
  std::uint64_t nodes = 0;
  for (const BlockOutput& block : blocks_) nodes += block.computed_nodes;
  return nodes;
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
  struct Found {
    Label key;
    std::uint64_t begin, end;
  };
  std::vector<Found> found;
  std::vector<NodeId> found_members;
  auto use = [&](NodeId v) {
    used[v] = 1;
    partner_degree[v] = 0;
  };

  // Seeds from the highest degree down; among equal degrees, larger id first.
  constexpr std::size_t kSeedsAhead = 16;
  for (std::size_t i = n; i-- > 0;) {
    const NodeId seed = by_degree[i];
    if (degree_of[seed] < min_core_degree) break;
    // Seeds come in degree order, so their ids jump: read ahead for the
    // coming ones.
    if (i >= kSeedsAhead) {
      const NodeId ahead = by_degree[i - kSeedsAhead];
      __builtin_prefetch(&used[ahead]);
      __builtin_prefetch(&adj.offsets[ahead]);
      const NodeId nearer = by_degree[i - kSeedsAhead / 2];
      __builtin_prefetch(adj.targets.data() + adj.offsets[nearer]);
    }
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

  // Stored under their keys, ascending.
  std::sort(found.begin(), found.end(),
            [](const Found& x, const Found& y) { return x.key < y.key; });
  for (const Found& core : found) {
    out.keys.push_back(core.key);
    out.members.insert(out.members.end(), found_members.begin() + core.begin,
                       found_members.begin() + core.end);
    out.offsets.push_back(out.members.size());
  }
}

// ------------------------------------------------------------- initial labels

void Algorithm::initvanso() {
  const std::size_t n = graph->adjacency.size();
  labels.reset(n);
  new_labels.reset(n);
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
  for (std::size_t v = 0; v < n; ++v) {
    labels.offsets[v + 1] = labels.offsets[v] + std::max<std::uint32_t>(core_count[v], 1);
  }
  labels.entries.resize(labels.offsets[n]);
  std::vector<std::uint64_t> cursor(labels.offsets.begin(), labels.offsets.end() - 1);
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
    labels.entries[labels.offsets[v]] = {next_free++, 1.0};
  }

  label_counts.assign(n, 0);
  min_counts.assign(n, 0);
  label_of_rank_.clear();
  forget_propagation_history(n);
  list_present_labels();
}

// Nothing computed yet: no node has moved or has a bound, and every node is
// stale.
void Algorithm::forget_propagation_history(std::size_t n) {
  move_before_.assign(n, 0.0f);
  bound_.assign(n, SingleLabelBound{});
  every_node_stale_ = true;
  push_moves_ = false;
  moves_pushed_ = false;
  pushed_[0].clear();
  pushed_[1].clear();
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
template <bool kPrefetch, class Offset>
void gather_runs(const NodeId* list, std::size_t count, const Offset* offsets, const LabelTable& labels,
                 PropagationScratch& acc, float* push_to = nullptr) {
  const LabelEntry* const entries = labels.entries.data();
  if (acc.starts.size() < count + 1) acc.starts.resize(count + 1);
  std::size_t* const starts = acc.starts.data();
  // Kept in locals: the compiler cannot tell that the copies leave the
  // vector itself alone, and would reload it for every node.
  LabelEntry* buffer = acc.gathered.data();
  std::size_t room = acc.gathered.size();
  constexpr std::size_t kEntriesAhead = kReadAhead / 2;
  std::size_t k = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (kPrefetch) {
      __builtin_prefetch(offsets + list[i + kReadAhead]);
      __builtin_prefetch(entries + offsets[list[i + kEntriesAhead]]);
      if (push_to) __builtin_prefetch(push_to + list[i], 1);
    }
    const NodeId u = list[i];
    const std::uint64_t b = offsets[u], size = offsets[u + 1] - b;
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

// What combine_runs gives besides the labels: their number, the largest sum
// and the largest sum below it (0 when there is none), from which a node left
// with one label gets its bound.
struct Combined {
  std::size_t count;
  double maximum, second;
};

// Appends the new labels of a node whose neighbours' runs, in neighbour
// order, are gathered[0..k) to `out`. Sums run
// over neighbours ascending, labels ascending within each; the maximum and the
// drop test do not depend on order; the normalising sum runs over the kept
// labels in ascending order. Neighbours' labels rarely repeat from one
// neighbour to the next, so the adding avoids data-dependent branches.
Combined combine_runs(const LabelEntry* gathered, std::size_t k, double p, PropagationScratch& acc,
                      std::vector<LabelEntry>& out) {
  // Accumulate.
  double* const sums = acc.sums.data();
  if (acc.touched.size() < k) acc.touched.resize(k);
  Label* const touched = acc.touched.data();
  std::size_t touched_count = 0;
  // Sums only grow, so the largest partial sum is the largest final one. Two
  // running maxima, for even and odd entries, halve the chain of comparisons
  // that each entry would otherwise wait on; the largest is the same.
  double maximum = 0.0, maximum_odd = 0.0;
  // A slot is -0.0 until its label is met, and a sum of coefficients is never
  // negative: the sign bit alone tells a first meeting.
  auto add = [&](const LabelEntry& entry, double& running_maximum) {
    const Label l = entry.label;
    const double before = sums[l];
    const double sum = entry.coefficient + before;
    sums[l] = sum;
    running_maximum = sum > running_maximum ? sum : running_maximum;
    touched[touched_count] = l;
    touched_count += bit_cast<std::uint64_t>(before) >> 63;
  };
  std::size_t j = 0;
  for (; j + 2 <= k; j += 2) {
    add(gathered[j], maximum);
    add(gathered[j + 1], maximum_odd);
  }
  if (j < k) add(gathered[j], maximum);
  maximum = maximum_odd > maximum ? maximum_odd : maximum;

  // Keep the labels that pass the drop test, clearing every slot on the way.
  if (acc.kept.size() < touched_count) acc.kept.resize(touched_count);
  LabelEntry* const kept = acc.kept.data();
  std::size_t kept_count = 0;
  double second = 0.0;
  // Instantiated once per form of the test, so the loop stays branch-free.
  auto keep_where = [&](auto passes) {
    for (std::size_t j = 0; j < touched_count; ++j) {
      const Label l = touched[j];
      const double sum = sums[l];
      sums[l] = -0.0;
      kept[kept_count] = {l, sum};
      kept_count += passes(sum);
      second = std::max(second, zero_unless(sum < maximum, sum));
    }
  };
  double bound;
  if (smallest_kept_sum(p, maximum, bound)) {
    keep_where([bound](double sum) { return !(sum < bound); });
  } else {
    keep_where([p, maximum](double sum) { return !(p > sum / maximum); });
  }
  // Usually one or two labels. Two are put in order without a branch, since
  // which comes first is a coin toss; more by an insertion sort.
  if (kept_count == 2) {
    const LabelEntry pair[2] = {kept[0], kept[1]};
    const bool swap = pair[0].label > pair[1].label;
    kept[0] = pair[swap];
    kept[1] = pair[!swap];
  }
  for (std::size_t j = 1; kept_count > 2 && j < kept_count; ++j) {
    const LabelEntry e = kept[j];
    std::size_t at = j;
    for (; at > 0 && kept[at - 1].label > e.label; --at) kept[at] = kept[at - 1];
    kept[at] = e;
  }
  double total = 0.0;
  for (std::size_t j = 0; j < kept_count; ++j) total = kept[j].coefficient + total;
  for (std::size_t j = 0; j < kept_count; ++j) out.push_back({kept[j].label, kept[j].coefficient / total});
  return {kept_count, maximum, second};
}

constexpr std::size_t kNodesPerBlock = 512;
// Nodes whose runs are gathered together: enough to keep the gathering one
// long loop, few enough for the buffer to stay in the first-level cache.
constexpr std::size_t kNodesPerGroup = 32;

}  // namespace

void Algorithm::propagate_vanso(NodeId v) {
  // Rebuilds new_labels with v's entry replaced; the run itself computes all
  // nodes at once in propagate_all.
  PropagationScratch acc;
  acc.ensure(labels.node_count());
  std::vector<LabelEntry> computed;
  const Adjacency& adj = graph->adjacency;
  labels.entries.resize(labels.entries.size() + LabelTable::kSpareEntries);  // see gather_runs
  gather_runs<false>(adj[v].begin(), adj.degree(v), labels.offsets.data(), labels, acc);
  combine_runs(acc.gathered.data(), acc.starts[adj.degree(v)], p, acc, computed);
  labels.entries.resize(labels.entries.size() - LabelTable::kSpareEntries);
  LabelTable updated;
  const std::size_t n = new_labels.node_count();
  updated.reset(n);
  for (NodeId u = 0; u < n; ++u) {
    if (u == v) {
      updated.entries.insert(updated.entries.end(), computed.begin(), computed.end());
    } else {
      updated.entries.insert(updated.entries.end(), new_labels.entries.begin() + new_labels.begin(u),
                             new_labels.entries.begin() + new_labels.end(u));
    }
    updated.offsets[u + 1] = updated.entries.size();
  }
  new_labels = std::move(updated);
}

namespace {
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
}  // namespace

// Which nodes of [first, last) the step must compute: those some
// neighbour of which changed in the last iteration (the step is a pure
// function of the neighbours' labels), except a node with one label whose
// bound shows that it keeps it.
void Algorithm::find_stale_nodes(std::size_t first, std::size_t last, char* stale) {
  const Adjacency& adj = graph->adjacency;
  const std::size_t n = adj.size();
  float* const pushed_moves = pushed_[1 - push_generation_].data();
  for (std::size_t v = first; v < last; ++v) {
    const NeighbourRange neighbours = adj[static_cast<NodeId>(v)];
    SingleLabelBound& bound = bound_[v];
    const bool bounded = pass_.can_settle & (bound.top >= 0.0f);
    if (!pass_.read_pushed) {
      if (bounded) {
        const double moved = total_move(neighbours, move_before_);
        if (moved > 0.0) bound.drift = float_at_least(bound.drift + moved);
        stale[v - first] = moved > 0.0 && !keeps_single_label(p, bound.top, bound.second, bound.drift, neighbours.size());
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
    const bool keeps = keeps_single_label(p, bound.top, bound.second, bound.drift, neighbours.size());
    const bool moved_at_all = moved > 0.0;
    stale[v - first] = (moved_at_all & !(bounded & keeps)) | (!bounded & every_node_stale_);
  }
}

// Lists the stale nodes of [first, last) in acc.stale_nodes and their
// neighbours, one after another, in acc.ahead (with kReadAhead more): the
// neighbours of acc.stale_nodes[c] are acc.ahead[acc.first_of[c] ..
// acc.first_of[c + 1]). One list for a whole block, so that reading ahead
// runs on from one group into the next.
void Algorithm::list_stale_neighbours(std::size_t first, std::size_t last, const char* stale,
                                      PropagationScratch& acc) {
  const Adjacency& adj = graph->adjacency;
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
void Algorithm::gather_stale_runs(std::size_t c0, std::size_t c1, PropagationScratch& acc) {
  const NodeId* const list = acc.ahead.data() + acc.first_of[c0];
  const std::size_t count = acc.first_of[c1] - acc.first_of[c0];
  float* const push_to = pass_.push ? acc.pushed_moves : nullptr;
  if (pass_.prefetch) {
    if (pass_.narrow) {
      gather_runs<true>(list, count, labels.narrow.data(), labels, acc, push_to);
    } else {
      gather_runs<true>(list, count, labels.offsets.data(), labels, acc, push_to);
    }
  } else if (pass_.narrow) {
    gather_runs<false>(list, count, labels.narrow.data(), labels, acc);
  } else {
    gather_runs<false>(list, count, labels.offsets.data(), labels, acc);
  }
}

// Appends the new labels of the stale nodes of [first, last) to the block's
// output and notes, per node, its run length, how far it moved and its
// bound. The other nodes keep their runs, which the join copies from
// `labels`.
void Algorithm::propagate_block(std::size_t first, std::size_t last, PropagationScratch& acc,
                                BlockOutput& block) {
  const Adjacency& adj = graph->adjacency;
  char* const stale = stale_.data() + first;
  find_stale_nodes(first, last, stale);
  // What holds for a node that is not stale: the step would repeat last
  // iteration's result, which is what `labels` holds. The stale ones are
  // overwritten below.
  for (std::size_t v = first; v < last; ++v) {
    move_[v] = 0.0f;
    new_labels.offsets[v + 1] = labels.size(static_cast<NodeId>(v));
  }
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
}

// Computes acc.stale_nodes[c0 .. c1), one group's worth.
void Algorithm::propagate_group(std::size_t c0, std::size_t c1, PropagationScratch& acc, BlockOutput& block) {
  const Adjacency& adj = graph->adjacency;
  gather_stale_runs(c0, c1, acc);
  const std::size_t listed_before = acc.first_of[c0];
  std::vector<LabelEntry>& out = block.entries;
  for (std::size_t c = c0; c < c1; ++c) {
    const NodeId node = acc.stale_nodes[c];
    const std::size_t start = out.size();
    const LabelEntry* const before = labels.entries.data() + labels.begin(node);
    const std::size_t from = acc.starts[acc.first_of[c] - listed_before];
    const std::size_t to = acc.starts[acc.first_of[c + 1] - listed_before];
    const Combined result = combine_runs(acc.gathered.data() + from, to - from, p, acc, out);
    const LabelEntry* const computed = out.data() + start;
    const bool changed = !same_run(computed, result.count, labels, node);
    move_[node] = changed ? float_at_least(coefficient_move(before, labels.size(node), computed, result.count)) : 0.0f;
    if (changed) {
      block.changed_ends += adj.degree(node);
      if (pass_.push) {
        // The neighbours are at hand in `ahead`.
        float* const to = acc.pushed_moves;
        const float move = move_[node];
        for (std::size_t i = acc.first_of[c]; i < acc.first_of[c + 1]; ++i) to[acc.ahead[i]] += move;
      }
    }
    const bool single = result.count == 1 && computed[0].coefficient == 1.0;
    bound_[node] = {pass_.can_settle && single ? float_at_most(result.maximum) : -1.0f,
                    float_at_least(result.second), 0.0f};
    new_labels.offsets[node + 1] = result.count;
  }
}

// Every node reads only `labels` and writes only its own entry, so blocks of
// nodes run on any thread; each block keeps its own output, and the blocks are
// joined in node order. Both loops hand out blocks dynamically, so a thread
// that loses its core on a busy machine holds up little.
void Algorithm::propagate_all() {
  const Adjacency& adj = graph->adjacency;
  const std::size_t n = adj.size();
  const std::int64_t block_count = static_cast<std::int64_t>((n + kNodesPerBlock - 1) / kNodesPerBlock);
  std::vector<BlockOutput>& blocks = blocks_;
  blocks.resize(static_cast<std::size_t>(block_count));
  scratch_.resize(static_cast<std::size_t>(omp_get_max_threads()));
  labels.entries.resize(labels.entries.size() + LabelTable::kSpareEntries);  // see gather_runs
  if (move_before_.size() != n) forget_propagation_history(n);
  move_.resize(n);
  stale_.resize(n);
  PagedVector<std::uint64_t>& offsets = new_labels.offsets;
  offsets.assign(n + 1, 0);
  // A small graph is not worth waking a second thread, which on a busy
  // machine may first have to win back a core.
  const bool parallel = tuning.threads && block_count >= tuning.min_blocks_for_threads;
  if (labels.narrow.size() != n + 1) labels.narrow_offsets();
  // The bounds refine the staleness test; see keeps_single_label for p.
  pass_.can_settle = tuning.staleness_test && tuning.single_label_bounds && p > 0.0 && p <= 1.0;
  pass_.prefetch = tuning.read_ahead && n >= tuning.read_ahead_min_nodes;
  pass_.narrow = labels.narrow.size() == n + 1;
  const std::size_t threads = static_cast<std::size_t>(omp_get_max_threads());
  pass_.push = push_moves_ && threads <= kMaxPushThreads;
  pass_.read_pushed = moves_pushed_;
  if (pass_.push && pushed_[0].size() != threads * n) {
    // First pushed pass, or the threads changed: nothing to read yet.
    push_threads_ = threads;
    pushed_[0].assign(threads * n, 0.0f);
    pushed_[1].assign(threads * n, 0.0f);
    pass_.read_pushed = false;
  }

#pragma omp parallel if (parallel)
  {
    const std::size_t thread = static_cast<std::size_t>(omp_get_thread_num());
    PropagationScratch& acc = scratch_[thread];
    acc.ensure(n);
    acc.pushed_moves = pass_.push ? pushed_[push_generation_].data() + thread * n : nullptr;
#pragma omp for schedule(dynamic, 1)
    for (std::int64_t b = 0; b < block_count; ++b) {
      blocks[b].entries.clear();
      blocks[b].changed_ends = 0;
      blocks[b].bounded_ends = 0;
      blocks[b].computed_nodes = 0;
      const std::size_t first = static_cast<std::size_t>(b) * kNodesPerBlock;
      const std::size_t last = std::min(n, first + kNodesPerBlock);
      propagate_block(first, last, acc, blocks[b]);
      // The join reads as far past the last run as the gathering does.
      blocks[b].entries.resize(blocks[b].entries.size() + LabelTable::kSpareEntries);
    }
  }
  for (std::size_t v = 0; v < n; ++v) offsets[v + 1] += offsets[v];
  // The join writes every entry, so a larger block need not receive the old
  // ones first.
  if (new_labels.entries.capacity() < offsets[n] + LabelTable::kSpareEntries) {
    new_labels.entries.clear();
    new_labels.entries.reserve(offsets[n] + LabelTable::kSpareEntries);
  }
  new_labels.entries.resize(offsets[n]);
  new_labels.narrow_offsets();
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
  for (std::int64_t b = 0; b < block_count; ++b) {
    const std::size_t first = static_cast<std::size_t>(b) * kNodesPerBlock;
    join_block(first, std::min(n, first + kNodesPerBlock), blocks[b].entries.data());
  }
  labels.entries.resize(labels.entries.size() - LabelTable::kSpareEntries);
  moves_pushed_ = pass_.push;
  push_generation_ = 1 - push_generation_;
}

// Fills new_labels for the nodes [first, last): the computed nodes' runs from
// the block's output `computed`, the others' from `labels`. Node by node, and
// without a branch on which kind a node is, since that follows no pattern:
// like the gathering, each copy takes four entries at least, and the next
// node's copy overwrites what spills over. Near the end of the block the
// copies are exact, so that none reaches into another thread's block.
void Algorithm::join_block(std::size_t first, std::size_t last, const LabelEntry* computed) {
  LabelEntry* const to = new_labels.entries.data();
  const LabelEntry* const kept = labels.entries.data();
  const std::uint64_t* const offsets = new_labels.offsets.data();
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

// ------------------------------------------------------------ convergence test

void Algorithm::count() {
  label_counts.assign(new_labels.node_count(), 0);
  for (const LabelEntry& e : new_labels.entries) ++label_counts[e.label];
}

bool Algorithm::run_iteration() {
  ++iteration_count;
  propagate_all();
  count();
  return !labels_settled();
}

// The labels of new_labels are a subset of those of labels, and min_counts
// only holds labels of labels, so walking present_labels_ covers every key of
// both count maps. A count of 0 stands for a missing key.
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
  std::swap(move_, move_before_);
  // With more changed neighbours than nodes nearly every node is stale, and
  // looking for the few that are not costs more than computing them.
  std::uint64_t changed_ends = 0, bounded_ends = 0;
  for (const BlockOutput& block : blocks_) {
    changed_ends += block.changed_ends;
    bounded_ends += block.bounded_ends;
  }
  every_node_stale_ = !tuning.staleness_test || (tuning.choose_by_cost && changed_ends > move_.size());
  // Pushing costs a write per neighbour of a changed node, reading a read
  // per neighbour of a bounded node. The next iteration pushes when that is
  // fewer, as far as this one tells.
  push_moves_ = tuning.staleness_test && tuning.push_moves && move_.size() >= tuning.push_min_nodes &&
                (!tuning.choose_by_cost || changed_ends < bounded_ends);
  std::swap(labels, new_labels);
  // With no label left there is nothing to renumber (and an empty
  // translation would read as "labels stand for themselves").
  if (tuning.renumber_labels && !present_labels_.empty() &&
      present_labels_.size() * tuning.renumber_numbers_per_label <= rank_count() &&
      rank_count() >= tuning.renumber_min_labels) {
    number_present_labels();
  }
  return false;
}

std::size_t Algorithm::rank_count() const {
  return label_of_rank_.empty() ? labels.node_count() : label_of_rank_.size();
}

// The labels in the tables are ranks among the labels once present, ascending
// with the labels they stand for; label_of_rank_ translates them back (empty:
// every label stands for itself). Renumbering the present labels 0, 1, ...
// keeps every comparison between labels, and so the results, as they were,
// while the sums and counts indexed by label shrink to a dense block.
void Algorithm::number_present_labels() {
  std::vector<Label> new_rank(rank_count(), 0);
  std::vector<Label> label_of(present_labels_.size());
  for (std::size_t i = 0; i < present_labels_.size(); ++i) {
    const Label r = present_labels_[i];
    new_rank[r] = static_cast<Label>(i);
    label_of[i] = label_of_rank_.empty() ? r : label_of_rank_[r];
  }
  for (LabelEntry& e : labels.entries) e.label = new_rank[e.label];
  for (std::size_t i = 0; i < present_labels_.size(); ++i) {
    const Label r = present_labels_[i];
    const std::uint32_t count = min_counts[r];
    min_counts[r] = 0;
    min_counts[i] = count;  // i <= r, and slot i was read before
    present_labels_[i] = static_cast<Label>(i);
  }
  label_of_rank_ = std::move(label_of);
}
