// Rough cores (rough_cores.h). A seed's core reads whether its neighbours
// are used and marks only itself, its partner and members among its
// neighbours: seeds whose closed neighbourhoods do not meet commute. The
// rounds use that: each seed of a window reserves its closed neighbourhood
// for the earliest seed in scan order, and the seeds that hold every
// reservation grow side by side, exactly as the scan would grow them.
#include "rough_cores.h"

#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <new>

#include "parallel_errors.h"
#include "vanso_unweighted.h"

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

// Seeds growing side by side write `used` and partner degrees only where
// they reserved, and elsewhere only what is there already (a used node
// marked used again), but such writes meet reads: there the accesses are
// atomic, which costs nothing more on the machines we build for.
template <bool kShared, class T>
inline T load(const T& slot) {
  if constexpr (kShared) return __atomic_load_n(&slot, __ATOMIC_RELAXED);
  return slot;
}
template <bool kShared, class T>
inline void store(T& slot, T value) {
  if constexpr (kShared) {
    __atomic_store_n(&slot, value, __ATOMIC_RELAXED);
  } else {
    slot = value;
  }
}

// The seed's partner: its eligible neighbour of largest degree, smallest id
// on ties; false when it has none. partner_degree is 0 for a node that may
// not become a partner.
template <bool kShared>
inline bool find_partner(NeighbourRange neighbours, const std::vector<std::uint32_t>& partner_degree,
                         NodeId& partner) {
  std::uint32_t best = 0;
  for (NodeId x : neighbours) {
    const std::uint32_t d = load<kShared>(partner_degree[x]);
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

// The same by merging the two ascending lists: seeds growing side by side
// may share used neighbours, where one's marks would hide another's.
inline void merge_candidates(const Adjacency& adj, NodeId seed, NodeId partner,
                             const std::vector<std::uint32_t>& degree_of, std::uint32_t min_core_degree,
                             std::vector<std::uint64_t>& candidates) {
  candidates.clear();
  const NeighbourRange a = adj[seed], b = adj[partner];
  for (const NodeId *x = a.begin(), *y = b.begin(); x != a.end() && y != b.end();) {
    if (*x < *y) {
      ++x;
    } else if (*y < *x) {
      ++y;
    } else {
      const std::uint64_t degree = degree_of[*x];
      if (degree >= min_core_degree) candidates.push_back(degree << 32 | *x);
      ++x;
      ++y;
    }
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

// What one thread keeps while it grows cores.
struct CoreScratch {
  std::vector<std::uint64_t> candidates;
  std::vector<NodeId> members;
  std::vector<FoundCore> found;
  std::vector<NodeId> found_members;
};

// The scan's state. Whether a seed is used could be read from
// partner_degree too, but the seeds come in random order, and `used` is a
// quarter of the size: on 10^6 nodes rough cores take 15% longer without it.
struct CoreScan {
  const Adjacency& adj;
  std::uint32_t min_core_degree;
  std::vector<std::uint32_t> degree_of, partner_degree;  // partner_degree: 0 once used or when too small
  std::vector<NodeId> by_degree;
  std::vector<char> used;
  std::vector<std::uint32_t> seed_mark;  // seed by seed only
  std::size_t seeds = 0;  // the nodes of degree min_core_degree or more

  CoreScan(const Adjacency& adjacency, std::uint32_t min_degree) : adj(adjacency), min_core_degree(min_degree) {
    const std::size_t n = adj.size();
    degree_of.resize(n);
    partner_degree.resize(n);
    std::uint32_t max_degree = 0;
    for (std::size_t v = 0; v < n; ++v) {
      degree_of[v] = static_cast<std::uint32_t>(adj.degree(static_cast<NodeId>(v)));
      partner_degree[v] = degree_of[v] >= min_core_degree ? degree_of[v] : 0;
      max_degree = std::max(max_degree, degree_of[v]);
      seeds += degree_of[v] >= min_core_degree;
    }
    by_degree = nodes_by_degree(degree_of, max_degree);
    used.assign(n, 0);
  }
  // Seeds from the highest degree down; among equal degrees, larger id first.
  NodeId seed_at(std::size_t position) const { return by_degree[by_degree.size() - 1 - position]; }
  template <bool kShared>
  void use(NodeId v) {
    store<kShared>(used[v], char{1});
    store<kShared>(partner_degree[v], std::uint32_t{0});
  }

  // The seed's core with this partner, ascending: it depends on nothing
  // that changes along the scan, only on the lists and degrees. `take`
  // sees each member grown as it joins.
  template <bool kShared, class Take>
  void core_of(std::size_t position, NodeId partner, CoreScratch& s, Take take) {
    const NodeId seed = seed_at(position);
    s.members.assign({seed, partner});
    if (kShared) {
      merge_candidates(adj, seed, partner, degree_of, min_core_degree, s.candidates);
    } else {
      const std::uint32_t mark = static_cast<std::uint32_t>(position + 1);  // distinct per seed, never 0
      find_candidates(adj, seed, partner, mark, degree_of, min_core_degree, seed_mark, s.candidates);
    }
    grow_core(adj, s.candidates, s.members, take);
    std::sort(s.members.begin(), s.members.end());
  }

  // The core kept under the partner's key.
  void keep(NodeId partner, const std::vector<NodeId>& members, CoreScratch& s) {
    s.found.push_back({partner, s.found_members.size(), s.found_members.size() + members.size()});
    s.found_members.insert(s.found_members.end(), members.begin(), members.end());
  }

  // The core found ahead taken: its members used, and kept.
  void commit(NodeId partner, const std::vector<NodeId>& members, CoreScratch& s) {
    for (const NodeId v : members) use<true>(v);
    keep(partner, members, s);
  }

  // The core of the seed at `position`, if it is unused and has a partner,
  // each member used as it joins.
  template <bool kShared>
  bool grow_seed(std::size_t position, CoreScratch& s) {
    const NodeId seed = seed_at(position);
    if (used[seed]) return false;
    NodeId partner = 0;
    if (!find_partner<false>(adj[seed], partner_degree, partner)) return false;
    use<kShared>(seed);
    use<kShared>(partner);
    core_of<false>(position, partner, s, [this](NodeId v) { use<kShared>(v); });
    keep(partner, s.members, s);
    return true;
  }
};

void scan_seed_by_seed(CoreScan& scan, CoreScratch& s, bool read_ahead) {
  scan.seed_mark.assign(scan.adj.size(), 0);
  for (std::size_t position = 0; position < scan.seeds; ++position) {
    const std::size_t i = scan.by_degree.size() - 1 - position;
    if (read_ahead && i >= kSeedsAhead) read_ahead_for_seeds(scan.adj, scan.by_degree, scan.used, i - kSeedsAhead);
    scan.grow_seed<false>(position, s);
  }
}

// The cores stored under their keys, ascending; each thread's cores point
// into its own members.
void store_by_key(std::vector<CoreScratch>& threads, RoughCores& out) {
  std::vector<FoundCore> found;
  std::vector<const NodeId*> members_of;
  for (const CoreScratch& s : threads) {
    for (const FoundCore& core : s.found) {
      found.push_back({core.key, members_of.size(), 0});
      members_of.push_back(s.found_members.data() + core.begin);
      found.back().end = core.end - core.begin;
    }
  }
  std::sort(found.begin(), found.end(), [](const FoundCore& x, const FoundCore& y) { return x.key < y.key; });
  for (const FoundCore& core : found) {
    out.keys.push_back(core.key);
    const NodeId* first = members_of[core.begin];
    out.members.insert(out.members.end(), first, first + core.end);
    out.offsets.push_back(out.members.size());
  }
}

// ------------------------------------------------------------ scan ahead

// A seed's core found ahead of the scan, for the scan to take or leave.
// `state` is 4 * position + one of the stages below; a slot serves the
// positions that agree modulo the ring's size, one after the other, and
// passes to the next when the scan is done with it, or, where the scan
// passed it while a helper was at work, when the helper is done.
struct AheadSlot {
  enum Stage : std::uint64_t { kFree = 0, kBusy = 1, kReady = 2, kPassed = 3 };
  std::uint64_t state = 0;  // atomic accesses only
  bool usable = false;      // false: the helper ran out of memory
  bool has_core = false;    // false: the seed was used, or had no partner
  NodeId partner = 0;
  CoreScratch scratch;      // its members
};

std::uint64_t stage_of(std::uint64_t position, AheadSlot::Stage stage) { return 4 * position + stage; }

inline bool move_stage(AheadSlot& a, std::uint64_t position, AheadSlot::Stage from, AheadSlot::Stage to) {
  std::uint64_t expected = stage_of(position, from);
  return __atomic_compare_exchange_n(&a.state, &expected, stage_of(position, to), false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

// Ahead of the scan a thread sees what the scan has decided so far, or
// less. Seeds only become used and partners ineligible, so a seed used
// then is used when the scan reaches it, one without partner has none, and
// a partner still eligible there is still the best: the scan takes the
// core found ahead whenever that partner is still eligible.
struct ScanAhead {
  CoreScan& scan;
  std::vector<AheadSlot> ring;
  // Each on a cache line of its own: the helpers take from `next`, the
  // scan writes `scanned` (every kScannedStep positions) and its counts.
  alignas(64) std::uint64_t next = 0;     // the next position a helper takes; atomic
  alignas(64) std::uint64_t scanned = 0;  // the positions the scan has passed at least; atomic
  alignas(64) RoughCoresAhead counts;     // the scan's own, and the helpers' sums
  static constexpr std::uint64_t kScannedStep = 8;
  static constexpr std::uint64_t kLead = 64;

  ScanAhead(CoreScan& s, std::size_t ring_size) : scan(s), ring(ring_size) {
    for (std::size_t i = 0; i < ring.size(); ++i) ring[i].state = stage_of(i, AheadSlot::kFree);
  }

  AheadSlot& slot(std::uint64_t position) { return ring[position % ring.size()]; }
  // Released: what the slot holds is read before the next one writes it.
  void hand_on(AheadSlot& a, std::uint64_t position) {
    __atomic_store_n(&a.state, stage_of(position + ring.size(), AheadSlot::kFree), __ATOMIC_RELEASE);
  }

  // A helper's loop: the next position not yet taken, once its slot is
  // free, unless the scan has passed it or is about to reach it.
  void help() {
    std::uint64_t found = 0;
    for (;;) {
      const std::uint64_t position = __atomic_fetch_add(&next, 1, __ATOMIC_RELAXED);
      if (position >= scan.seeds) break;
      const std::uint64_t reached = __atomic_load_n(&scanned, __ATOMIC_ACQUIRE);
      if (position < reached + kLead) {
        keep_lead(reached + kLead);
        continue;
      }
      while (position >= __atomic_load_n(&scanned, __ATOMIC_ACQUIRE) + ring.size()) sched_yield();
      AheadSlot& a = slot(position);
      if (!move_stage(a, position, AheadSlot::kFree, AheadSlot::kBusy)) continue;  // passed
      const NodeId seed = scan.seed_at(position);
      try {
        a.has_core = !load<true>(scan.used[seed]) && find_partner<true>(scan.adj[seed], scan.partner_degree, a.partner);
        if (a.has_core) scan.core_of<true>(position, a.partner, a.scratch, [](NodeId) {});
        a.usable = true;
        found += a.has_core;
      } catch (const std::bad_alloc&) {
        a.usable = false;  // the scan grows it itself, and meets the failure there if it lasts
      }
      if (!move_stage(a, position, AheadSlot::kBusy, AheadSlot::kReady)) hand_on_passed(a);
    }
    __atomic_fetch_add(&counts.found_ahead, found, __ATOMIC_RELAXED);
  }

  // Seeds the scan reaches before a helper would be done with them are
  // left to the scan: the helpers go on from `lead`.
  void keep_lead(std::uint64_t lead) {
    std::uint64_t at = __atomic_load_n(&next, __ATOMIC_RELAXED);
    while (at < lead && !__atomic_compare_exchange_n(&next, &at, lead, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
  }

  // The scan passed the slot while this helper was at work: it goes on to
  // the first position the scan has not passed (the scan may pass more
  // meanwhile, each time in one exchange, so one of the two wins).
  void hand_on_passed(AheadSlot& a) {
    std::uint64_t state = __atomic_load_n(&a.state, __ATOMIC_ACQUIRE);
    while (!__atomic_compare_exchange_n(&a.state, &state, stage_of(state / 4 + ring.size(), AheadSlot::kFree), false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
  }

  // The scan itself, in order: it takes what the helpers found where it
  // holds, and grows the rest itself, never waiting for a helper.
  void run(CoreScratch& out) {
    scan.seed_mark.assign(scan.adj.size(), 0);
    for (std::uint64_t position = 0; position < scan.seeds; ++position) {
      visit(slot(position), position, out);
      if ((position + 1) % kScannedStep == 0) __atomic_store_n(&scanned, position + 1, __ATOMIC_RELEASE);
    }
  }

  // The slot holds this position free, busy or ready, or is still held by
  // a helper at work on an earlier one that the scan passed.
  void visit(AheadSlot& a, std::uint64_t position, CoreScratch& out) {
    std::uint64_t state = __atomic_load_n(&a.state, __ATOMIC_ACQUIRE);
    for (;;) {
      if (state == stage_of(position, AheadSlot::kReady)) {
        take_or_grow(a, position, out);
        return;
      }
      const bool free = state == stage_of(position, AheadSlot::kFree);
      if (__atomic_compare_exchange_n(&a.state, &state, stage_of(position, AheadSlot::kPassed), false,
                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        counts.grown_by_scan += grow_here(position, out);
        if (free) hand_on(a, position);  // else the helper at work hands it on
        return;
      }
    }
  }

  // The slot is ready: its core, if its partner is still eligible.
  void take_or_grow(AheadSlot& a, std::uint64_t position, CoreScratch& out) {
    if (!a.usable) {
      counts.grown_by_scan += grow_here(position, out);
    } else if (a.has_core && load<true>(scan.partner_degree[a.partner]) != 0 &&
               !load<true>(scan.used[scan.seed_at(position)])) {
      scan.commit(a.partner, a.scratch.members, out);
      ++counts.taken_ahead;
    } else if (a.has_core) {
      counts.grown_by_scan += grow_here(position, out);
    }  // else used, or without partner: so it is now
    hand_on(a, position);
  }

  // The seed grown by the scan itself (only the scan writes the marks the
  // helpers read); whether it had a core.
  bool grow_here(std::uint64_t position, CoreScratch& out) { return scan.grow_seed<true>(position, out); }
};

// Thread 0 scans; the others find cores ahead of it. Seeds per thread kept
// ahead: enough that a helper rarely waits, few enough that what it sees is
// nearly what the scan will.
constexpr std::size_t kAheadPerThread = 256;
// The scan's own part (a check and the members' marks per core) bounds
// what helpers can take off it: past three, more only compete for cores.
constexpr std::size_t kMostThreadsAhead = 4;

void scan_with_helpers(CoreScan& scan, std::vector<CoreScratch>& threads, RoughCoresAhead& counts) {
  ScanAhead ahead(scan, kAheadPerThread * threads.size());
  ParallelErrors errors;  // see PropagationPass::compute_blocks
#pragma omp parallel num_threads(static_cast<int>(threads.size()))
  {
    if (omp_get_thread_num() == 0) {
      errors.guard([&] { ahead.run(threads[0]); });
      // However it ended, the helpers stop.
      __atomic_store_n(&ahead.next, scan.seeds, __ATOMIC_RELAXED);
      __atomic_store_n(&ahead.scanned, scan.seeds, __ATOMIC_RELEASE);
    } else {
      errors.guard([&] { ahead.help(); });
    }
  }
  errors.rethrow();
  counts = ahead.counts;
}

}  // namespace

void Algorithm::roughcores(RoughCores& out) {
  out.clear();
  rough_cores_ahead = RoughCoresAhead{};
  CoreScan scan(graph->adjacency, min_core_degree);
  const std::size_t threads = std::min(kMostThreadsAhead, static_cast<std::size_t>(std::max(1, omp_get_max_threads())));
  const bool helped = tuning.cores_ahead && tuning.threads && threads > 1 &&
                      graph->adjacency.size() >= tuning.cores_ahead_min_nodes;
  std::vector<CoreScratch> scratch(helped ? threads : 1);
  if (helped) {
    scan_with_helpers(scan, scratch, rough_cores_ahead);
  } else {
    scan_seed_by_seed(scan, scratch[0], tuning.read_ahead_in_cores);
  }
  store_by_key(scratch, out);
}
