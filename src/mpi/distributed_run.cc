#include "mpi/distributed_run.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "mpi/collectives.h"

using collectives::bytes_sent_to_others;
using collectives::exchange_lists;

DistributedRun::DistributedRun(const DistributedGraph& graph, double p, int threads, const Tuning& tuning)
    : graph_(graph), layout_(build_ghost_layout(graph)), p_(p), threads_(std::max(threads, 1)), tuning_(tuning) {
  if (tuning_.gather_runs) build_local_view();
}

void DistributedRun::seed(std::vector<CoreMembership> memberships, const std::vector<Label>& owned_keys) {
  std::sort(memberships.begin(), memberships.end(), [](const CoreMembership& a, const CoreMembership& b) {
    return a.member != b.member ? a.member < b.member : a.key < b.key;
  });
  const NodeId first = graph_.first_owned();
  const std::size_t n = layout_.owned;
  std::vector<std::uint32_t> core_count(n, 0);
  for (const CoreMembership& m : memberships) ++core_count[m.member - first];
  std::vector<char> in_core(n);
  for (std::size_t i = 0; i < n; ++i) in_core[i] = core_count[i] > 0;
  fresh_.reset(n);
  // A node in k cores carries their keys, ascending, each with 1.0 / k; the
  // others get one own label each, filled in below.
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (core_count[i] == 0) fresh_.entries.push_back({0, 1.0});
    for (std::uint32_t c = 0; c < core_count[i]; ++c, ++at) {
      fresh_.entries.push_back({memberships[at].key, 1.0 / static_cast<double>(core_count[i])});
    }
    fresh_.end_run(static_cast<NodeId>(i));
  }
  own_labels_for(in_core, owned_keys);
  share_runs(true);
  lend_lists_to_pass(true);
  std::vector<std::uint32_t> counts;
  count_owned_labels(counts);
  present_.clear();
  for (std::size_t l = 0; l < counts.size(); ++l) {
    if (counts[l] > 0) present_.push_back(first + static_cast<Label>(l));
  }
  label_counts_ = std::move(counts);  // the starting table's, from which deltas count
  min_counts_.assign(label_counts_.size(), 0);
}

// Own labels go, in ascending node order over all ranks, to the smallest
// labels no core holds: the j-th node outside every core (counted over all
// ranks) takes the j-th free label, which the label's owner sends it.
void DistributedRun::own_labels_for(const std::vector<char>& in_core, const std::vector<Label>& owned_keys) {
  const NodeId first = graph_.first_owned();
  const std::size_t owned_labels = layout_.owned;
  std::vector<char> is_key(owned_labels, 0);
  for (Label key : owned_keys) is_key[key - first] = 1;
  std::vector<Label> free_labels;
  for (std::size_t l = 0; l < owned_labels; ++l) {
    if (!is_key[l]) free_labels.push_back(first + static_cast<Label>(l));
  }
  const std::uint64_t mine[2] = {free_labels.size(),
                                 static_cast<std::uint64_t>(std::count(in_core.begin(), in_core.end(), 0))};
  std::vector<std::uint64_t> all(2 * static_cast<std::size_t>(graph_.ranks));
  MPI_Allgather(mine, 2, MPI_UINT64_T, all.data(), 2, MPI_UINT64_T, graph_.comm);
  std::uint64_t free_from = 0, wanted_from = 0;
  for (int r = 0; r < graph_.rank; ++r) free_from += all[2 * static_cast<std::size_t>(r)];
  std::vector<std::vector<Label>> out(static_cast<std::size_t>(graph_.ranks));
  for (int q = 0; q < graph_.ranks; ++q) {
    const std::uint64_t wanted = all[2 * static_cast<std::size_t>(q) + 1];
    const std::uint64_t lo = std::max(wanted_from, free_from);
    const std::uint64_t hi = std::min(wanted_from + wanted, free_from + free_labels.size());
    for (std::uint64_t j = lo; j < hi; ++j) out[static_cast<std::size_t>(q)].push_back(free_labels[j - free_from]);
    wanted_from += wanted;
  }
  const std::vector<Label> given = exchange_lists(out, graph_.comm);
  std::size_t next = 0;
  for (std::size_t i = 0; i < in_core.size(); ++i) {
    if (!in_core[i]) fresh_.entries[fresh_.begin(static_cast<NodeId>(i))].label = given[next++];
  }
}

void DistributedRun::compute_owned() {
  const std::size_t n = layout_.owned;
  if (scratch_.size() != static_cast<std::size_t>(threads_)) scratch_.resize(static_cast<std::size_t>(threads_));
  std::vector<std::vector<LabelEntry>> parts(static_cast<std::size_t>(threads_));
  std::vector<std::uint64_t> sizes(n);
#pragma omp parallel num_threads(threads_) if (threads_ > 1 && n >= 4096)
  {
    const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
    const std::size_t count = static_cast<std::size_t>(omp_get_num_threads());
    StepScratch& scratch = scratch_[t];
    scratch.ensure(graph_.node_count);
    for (std::size_t i = n * t / count; i < n * (t + 1) / count; ++i) {
      const std::uint32_t* const first = layout_.local_targets.data() + graph_.offsets[i];
      const std::uint32_t* const last = layout_.local_targets.data() + graph_.offsets[i + 1];
      if (first != last && std::none_of(first, last, [&](std::uint32_t u) { return changed_[u]; })) {
        const NodeId own = static_cast<NodeId>(i);
        parts[t].insert(parts[t].end(), table_.entries.begin() + static_cast<std::ptrdiff_t>(table_.begin(own)),
                        table_.entries.begin() + static_cast<std::ptrdiff_t>(table_.end(own)));
        sizes[i] = table_.size(own);
        continue;
      }
      NeighbourSums found;
      for (const std::uint32_t* u = first; u != last; ++u) {
        sum_neighbour_labels(table_.entries.data() + table_.begin(*u), table_.size(*u), scratch, found);
      }
      sizes[i] = finish_step(p_, found, scratch, parts[t]).count;
    }
  }
  fresh_.reset(n);
  for (const std::vector<LabelEntry>& part : parts) fresh_.entries.insert(fresh_.entries.end(), part.begin(), part.end());
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    fresh_.set_run(static_cast<NodeId>(i), at, sizes[i]);
    at += sizes[i];
  }
}

// Per owned label, the number of nodes of all ranks whose fresh run holds it.
void DistributedRun::count_owned_labels(std::vector<std::uint32_t>& counts) const {
  struct LabelCount {
    Label label;
    std::uint32_t count;
  };
  std::vector<Label> seen;
  seen.reserve(fresh_.entries.size());
  for (const LabelEntry& e : fresh_.entries) seen.push_back(e.label);
  std::sort(seen.begin(), seen.end());
  std::vector<std::vector<LabelCount>> out(static_cast<std::size_t>(graph_.ranks));
  int owner = 0;
  for (std::size_t i = 0; i < seen.size();) {
    std::size_t j = i;
    while (j < seen.size() && seen[j] == seen[i]) ++j;
    while (seen[i] >= graph_.owned_begin[static_cast<std::size_t>(owner) + 1]) ++owner;
    out[static_cast<std::size_t>(owner)].push_back({seen[i], static_cast<std::uint32_t>(j - i)});
    i = j;
  }
  counts.assign(layout_.owned, 0);
  for (const LabelCount& c : exchange_lists(out, graph_.comm)) counts[c.label - graph_.first_owned()] += c.count;
}

bool DistributedRun::iterate() {
  const std::uint64_t bytes_before = bytes_sent_to_others();
  ++iterations_;
  if (tuning_.gather_runs) {
    compute_by_pass();
  } else {
    compute_owned();
    count_owned_labels(label_counts_);
  }
  const bool done = settled();
  if (!done && tuning_.gather_runs) {
    share_changed_runs();
    pass_.plan_next(tuning_);
    std::swap(table_, next_);
  } else if (!done) {
    share_runs(false);
  }
  bytes_per_iteration_.push_back(bytes_sent_to_others() - bytes_before);
  return !done;
}

// The one-process test, each rank over the labels it owns: whether a label
// vanished, and whether the candidate counts differ from the recorded ones
// in either case, go into one reduction, from which every rank takes the
// same decision.
bool DistributedRun::settled() {
  const NodeId first = graph_.first_owned();
  int flags[3] = {0, 0, 0};  // vanished; unsettled if vanished; unsettled if not
  for (Label l : present_) {
    const std::uint32_t count = label_counts_[l - first], recorded = min_counts_[l - first];
    flags[0] |= count == 0;
    flags[1] |= count != recorded;
    const std::uint32_t lower = recorded == 0 || count == 0 ? 0 : std::min(recorded, count);
    flags[2] |= lower != recorded;
  }
  int all[3];
  MPI_Allreduce(flags, all, 3, MPI_INT, MPI_LOR, graph_.comm);
  const bool vanished = all[0] != 0;
  if (!(vanished ? all[1] : all[2])) return true;
  std::size_t still_present = 0;
  for (Label l : present_) {
    const std::uint32_t count = label_counts_[l - first], recorded = min_counts_[l - first];
    min_counts_[l - first] = vanished ? count : recorded == 0 || count == 0 ? 0 : std::min(recorded, count);
    if (count > 0) present_[still_present++] = l;
  }
  present_.resize(still_present);
  return false;
}

namespace {

struct RunHeader {
  std::uint32_t position;  // in the receiver's ghosts from this rank
  std::uint32_t size;      // kSharedRun: the run of the position that follows, sent before
};
// No run holds every label of a graph of 2^32 - 1 nodes.
constexpr std::uint32_t kSharedRun = UINT32_MAX;

// Runs this long or longer, stored once for several owned nodes (twins),
// go once per message; shorter ones cost less to send again than to look up.
constexpr std::size_t kSharedRunFrom = 8;

bool same_run(const LabelTable& a, std::size_t i, const LabelTable& b, std::size_t j) {
  return a.size(static_cast<NodeId>(i)) == b.size(static_cast<NodeId>(j)) &&
         std::memcmp(a.entries.data() + a.begin(static_cast<NodeId>(i)), b.entries.data() + b.begin(static_cast<NodeId>(j)),
                     a.size(static_cast<NodeId>(i)) * sizeof(LabelEntry)) == 0;
}

void append_bytes(std::vector<char>& out, const void* data, std::size_t bytes) {
  const char* c = static_cast<const char*>(data);
  out.insert(out.end(), c, c + bytes);
}

}  // namespace

void DistributedRun::share_final_runs() {
  if (!tuning_.gather_runs) {
    share_runs(false);
    return;
  }
  share_changed_runs();
  table_ = std::move(next_);
  pass_.release_working_memory();
  lend_lists_to_pass(false);
}

DistributedRun::ReceivedRuns DistributedRun::exchange_changed_runs(const LabelTable& source) {
  std::vector<std::vector<char>> out(static_cast<std::size_t>(graph_.ranks));
  std::unordered_map<std::uint64_t, std::uint32_t> sent;  // a stored run's begin: where it went
  for (std::size_t r = 0; r < out.size(); ++r) {
    const std::vector<std::uint32_t>& nodes = layout_.send_nodes[r];
    sent.clear();
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      const std::uint32_t i = nodes[k];
      if (!changed_[i]) continue;
      const std::uint32_t size = static_cast<std::uint32_t>(source.size(i));
      RunHeader header{static_cast<std::uint32_t>(k), size};
      std::uint32_t same_as = kOwnRun;
      if (source.shares_runs() && size >= kSharedRunFrom) {
        const auto [it, first] = sent.try_emplace(source.begin(i), header.position);
        if (!first && source.size(nodes[it->second]) == size) same_as = it->second;
      }
      if (same_as != kOwnRun) header.size = kSharedRun;
      append_bytes(out[r], &header, sizeof header);
      if (same_as != kOwnRun) {
        append_bytes(out[r], &same_as, sizeof same_as);
      } else {
        append_bytes(out[r], source.entries.data() + source.begin(i), size * sizeof(LabelEntry));
      }
    }
  }
  ReceivedRuns received;
  std::vector<std::uint64_t> from;
  received.bytes = exchange_lists(std::move(out), graph_.comm, &from);  // sent: not held beside the next table
  const std::size_t ghosts = layout_.ghosts.size();
  received.run.assign(ghosts, nullptr);
  received.size.assign(ghosts, 0);
  for (std::size_t s = 0; s + 1 < from.size(); ++s) {
    for (std::uint64_t at = from[s]; at < from[s + 1];) {
      RunHeader header;
      std::memcpy(&header, received.bytes.data() + at, sizeof header);
      at += sizeof header;
      const std::size_t g = layout_.ghosts_from[s] + header.position;
      if (header.size == kSharedRun) {
        std::uint32_t position;
        std::memcpy(&position, received.bytes.data() + at, sizeof position);
        at += sizeof position;
        const std::uint32_t first = static_cast<std::uint32_t>(layout_.ghosts_from[s] + position);
        if (received.same_as.empty()) received.same_as.assign(ghosts, kOwnRun);  // only where runs are shared
        received.same_as[g] = first;
        received.run[g] = received.run[first];
        received.size[g] = received.size[first];
        continue;
      }
      received.size[g] = header.size;
      received.run[g] = received.bytes.data() + at;
      at += header.size * sizeof(LabelEntry);
    }
  }
  return received;
}

// The fresh runs become what the next iteration reads: the owned ones, and
// each ghost's new run where its owner sent one (all of them when `all`,
// else those that changed), its old one otherwise.
void DistributedRun::share_runs(bool all) {
  changed_.assign(layout_.local_count(), 1);
  for (std::size_t i = 0; i < layout_.owned && !all; ++i) changed_[i] = !same_run(fresh_, i, table_, i);
  const ReceivedRuns received = exchange_changed_runs(fresh_);
  const std::size_t ghosts = layout_.ghosts.size();
  LabelTable next;
  next.reset(layout_.local_count());
  // Room for every run at once: grown by doubling, the table would hold its
  // old and new blocks together, the largest of them at the run's peak.
  std::uint64_t entries = fresh_.entries.size();
  for (std::size_t g = 0; g < ghosts; ++g) {
    entries += received.run[g] ? received.size[g] : table_.size(static_cast<NodeId>(layout_.owned + g));
  }
  next.entries.reserve(entries);
  next.entries.insert(next.entries.end(), fresh_.entries.begin(), fresh_.entries.end());
  for (std::size_t i = 0; i < layout_.owned; ++i) {
    next.set_run(static_cast<NodeId>(i), fresh_.begin(static_cast<NodeId>(i)), fresh_.size(static_cast<NodeId>(i)));
  }
  for (std::size_t g = 0; g < ghosts; ++g) {
    const std::size_t local = layout_.owned + g;
    changed_[local] = received.run[g] != nullptr;
    if (received.run[g]) {
      const std::size_t before = next.entries.size();
      next.entries.resize(before + received.size[g]);
      // An empty run may meet an empty table, whose data() is null.
      if (received.size[g] != 0) {
        std::memcpy(next.entries.data() + before, received.run[g], received.size[g] * sizeof(LabelEntry));
      }
    } else {
      next.entries.insert(next.entries.end(), table_.entries.begin() + static_cast<std::ptrdiff_t>(table_.begin(static_cast<NodeId>(local))),
                          table_.entries.begin() + static_cast<std::ptrdiff_t>(table_.end(static_cast<NodeId>(local))));
    }
    next.end_run(static_cast<NodeId>(local));
  }
  table_ = std::move(next);
  ghost_root_.clear();  // every ghost stores its own run (shared ones were copied)
  pass_.set_shared_kept_runs({});
}
