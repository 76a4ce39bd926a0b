#include "mpi/distributed_cores.h"

#include <algorithm>
#include <unordered_map>
#include <cstdint>
#include <utility>
#include <vector>

#include "mpi/collectives.h"
#include "mpi/core_rounds.h"

using collectives::bytes_sent_to_others;
using collectives::exchange_lists;
using collectives::receive_whole;
using collectives::send_whole;

namespace {

constexpr std::uint32_t kMinCoreDegree = 3;
constexpr std::size_t kSeedsPerFetch = 2048;
enum Tag : int { kToken = 31, kMarks, kAsk, kAnswer, kDone, kPrefetch, kPrefetchAnswer };

using Key = std::uint64_t;  // degree << 32 | id: seeds descending, candidates ascending
Key key_of(std::uint64_t degree, NodeId v) { return degree << 32 | v; }
NodeId id_of(Key key) { return static_cast<NodeId>(key); }

class CoreScan {
 public:
  CoreScan(const DistributedGraph& graph, const GhostLayout& layout);
  CoreFigures run();
  std::vector<std::vector<CoreMembership>> to_members;
  std::vector<std::vector<Label>> to_key_owners;

 private:
  std::uint32_t local_of(NodeId v) const;
  bool knows(NodeId v) const;
  std::vector<Key> adjacent_among(NodeId u, const std::vector<Key>& keys);
  void scan_seed(NodeId seed);
  void prefetch_turn(std::size_t from, std::size_t to);
  void answer_prefetch(int source);
  void hold_token(std::vector<Key>& heads, std::vector<std::uint64_t>& marks_sent);
  bool serve(std::vector<Key>& heads, std::vector<std::uint64_t>& marks_sent);
  void answer(int source);
  void use(NodeId v);

  const DistributedGraph& graph_;
  const GhostLayout& layout_;
  std::vector<std::uint32_t> degree_;  // local index: owned, then ghosts
  std::vector<char> used_;
  std::vector<Key> seeds_;             // owned, descending
  std::size_t next_seed_ = 0;
  std::vector<NodeId> marked_;         // marked since the last pass
  std::vector<std::uint64_t> marks_received_;
  CoreFigures figures_;
  // This turn's answers: per (seed, remote neighbour x), the seed's
  // neighbours of degree 3 or more that are x's neighbours too, ascending.
  NodeId current_seed_ = 0;
  std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint32_t>> fetched_;
  std::vector<NodeId> fetched_ids_;
};

CoreScan::CoreScan(const DistributedGraph& graph, const GhostLayout& layout)
    : to_members(static_cast<std::size_t>(graph.ranks)),
      to_key_owners(static_cast<std::size_t>(graph.ranks)),
      graph_(graph),
      layout_(layout),
      degree_(layout.local_count()),
      used_(layout.local_count(), 0),
      marks_received_(static_cast<std::size_t>(graph.ranks), 0) {
  std::vector<std::vector<std::uint32_t>> out(static_cast<std::size_t>(graph.ranks));
  for (std::size_t i = 0; i < layout.owned; ++i) {
    degree_[i] = static_cast<std::uint32_t>(graph.offsets[i + 1] - graph.offsets[i]);
    if (degree_[i] >= kMinCoreDegree) seeds_.push_back(key_of(degree_[i], graph.first_owned() + static_cast<NodeId>(i)));
  }
  for (std::size_t r = 0; r < out.size(); ++r) {
    for (std::uint32_t i : layout.send_nodes[r]) out[r].push_back(degree_[i]);
  }
  const std::vector<std::uint32_t> ghost_degrees = exchange_lists(out, graph.comm);
  std::copy(ghost_degrees.begin(), ghost_degrees.end(), degree_.begin() + static_cast<std::ptrdiff_t>(layout.owned));
  std::sort(seeds_.rbegin(), seeds_.rend());
}

std::uint32_t CoreScan::local_of(NodeId v) const {
  if (v >= graph_.first_owned() && v < graph_.end_owned()) return v - graph_.first_owned();
  return static_cast<std::uint32_t>(layout_.owned + static_cast<std::size_t>(std::lower_bound(
                                                         layout_.ghosts.begin(), layout_.ghosts.end(), v) -
                                                     layout_.ghosts.begin()));
}

bool CoreScan::knows(NodeId v) const {
  return (v >= graph_.first_owned() && v < graph_.end_owned()) ||
         std::binary_search(layout_.ghosts.begin(), layout_.ghosts.end(), v);
}

void CoreScan::use(NodeId v) {
  used_[local_of(v)] = 1;
  marked_.push_back(v);
}

// The keys whose nodes are neighbours of u, in their order: looked up here
// when u is owned, else asked of u's owner.
std::vector<Key> CoreScan::adjacent_among(NodeId u, const std::vector<Key>& keys) {
  std::vector<Key> kept;
  const int owner = graph_.owner_of(u);
  if (owner == graph_.rank) {
    const std::size_t i = u - graph_.first_owned();
    const NodeId* first = graph_.targets.data() + graph_.offsets[i];
    const NodeId* last = graph_.targets.data() + graph_.offsets[i + 1];
    for (Key k : keys) {
      if (std::binary_search(first, last, id_of(k))) kept.push_back(k);
    }
    return kept;
  }
  const auto fetched = fetched_.find(std::uint64_t{current_seed_} << 32 | u);
  if (fetched != fetched_.end()) {
    const NodeId* first = fetched_ids_.data() + fetched->second.first;
    const NodeId* last = first + fetched->second.second;
    for (Key k : keys) {
      if (std::binary_search(first, last, id_of(k))) kept.push_back(k);
    }
    return kept;
  }
  std::vector<Key> question{u};
  question.insert(question.end(), keys.begin(), keys.end());
  send_whole(question, owner, kAsk, graph_.comm);
  ++figures_.questions;
  return receive_whole<Key>(owner, kAnswer, graph_.comm);
}

void CoreScan::answer(int source) {
  const std::vector<Key> question = receive_whole<Key>(source, kAsk, graph_.comm);
  const std::vector<Key> kept =
      adjacent_among(static_cast<NodeId>(question[0]), std::vector<Key>(question.begin() + 1, question.end()));
  send_whole(kept, source, kAnswer, graph_.comm);
}

// One round trip per other rank and batch of a turn's seeds, in place of
// one per question: for every seed of the batch not yet used, each remote neighbour's owner is
// sent the seed's neighbours of degree 3 or more and says which of them are
// that neighbour's neighbours.
void CoreScan::prefetch_turn(std::size_t from, std::size_t to) {
  fetched_.clear();
  fetched_ids_.clear();
  std::vector<std::vector<std::uint32_t>> asked(static_cast<std::size_t>(graph_.ranks));
  std::vector<std::vector<NodeId>> asked_about(asked.size());  // per rank: (seed, x) pairs in order
  std::vector<NodeId> around, remote;
  for (std::size_t k = from; k < to; ++k) {
    const NodeId seed = id_of(seeds_[k]);
    const std::size_t i = seed - graph_.first_owned();
    if (used_[i]) continue;
    around.clear();
    for (std::uint64_t e = graph_.offsets[i]; e < graph_.offsets[i + 1]; ++e) {
      if (degree_[layout_.local_targets[e]] >= kMinCoreDegree) around.push_back(graph_.targets[e]);
    }
    for (std::size_t r = 0; r < asked.size(); ++r) {
      if (static_cast<int>(r) == graph_.rank) continue;
      remote.clear();
      for (NodeId x : around) {
        if (x >= graph_.owned_begin[r] && x < graph_.owned_begin[r + 1]) remote.push_back(x);
      }
      if (remote.empty()) continue;
      asked[r].insert(asked[r].end(), {seed, static_cast<std::uint32_t>(around.size())});
      asked[r].insert(asked[r].end(), around.begin(), around.end());
      asked[r].push_back(static_cast<std::uint32_t>(remote.size()));
      asked[r].insert(asked[r].end(), remote.begin(), remote.end());
      for (NodeId x : remote) asked_about[r].insert(asked_about[r].end(), {seed, x});
    }
  }
  // The others wait for questions meanwhile: each takes its own, then
  // sends its answer, which is taken once every question is out.
  for (std::size_t r = 0; r < asked.size(); ++r) {
    if (asked[r].empty()) continue;
    send_whole(asked[r], static_cast<int>(r), kPrefetch, graph_.comm);
    ++figures_.questions;
  }
  for (std::size_t r = 0; r < asked.size(); ++r) {
    if (asked[r].empty()) continue;
    const std::vector<std::uint32_t> answer =
        receive_whole<std::uint32_t>(static_cast<int>(r), kPrefetchAnswer, graph_.comm);
    std::size_t at = 0;
    for (std::size_t q = 0; q < asked_about[r].size(); q += 2) {
      const std::uint32_t size = answer[at++];
      const std::uint64_t key = std::uint64_t{asked_about[r][q]} << 32 | asked_about[r][q + 1];
      fetched_[key] = {fetched_ids_.size(), size};
      fetched_ids_.insert(fetched_ids_.end(), answer.begin() + static_cast<std::ptrdiff_t>(at),
                          answer.begin() + static_cast<std::ptrdiff_t>(at + size));
      at += size;
    }
  }
}

void CoreScan::answer_prefetch(int source) {
  const std::vector<std::uint32_t> asked =
      receive_whole<std::uint32_t>(source, kPrefetch, graph_.comm);
  std::vector<std::uint32_t> answer;
  for (std::size_t at = 0; at < asked.size();) {
    const std::uint32_t* around = asked.data() + at + 2;
    const std::uint32_t around_size = asked[at + 1];
    const std::uint32_t* remote = around + around_size + 1;
    const std::uint32_t remote_size = around[around_size];
    for (std::uint32_t k = 0; k < remote_size; ++k) {
      const std::size_t i = remote[k] - graph_.first_owned();
      const std::size_t size_at = answer.size();
      answer.push_back(0);
      std::set_intersection(graph_.targets.data() + graph_.offsets[i], graph_.targets.data() + graph_.offsets[i + 1],
                            around, around + around_size, std::back_inserter(answer));
      answer[size_at] = static_cast<std::uint32_t>(answer.size() - size_at - 1);
    }
    at += 2 + around_size + 1 + remote_size;
  }
  send_whole(answer, source, kPrefetchAnswer, graph_.comm);
}

// The one-process scan's step for one seed: the partner is its unused
// neighbour of largest degree (smallest id on ties), the candidates their
// common neighbours of degree 3 or more, used or not, and the core grows by
// the smallest candidate while any is left, keeping those adjacent to it.
void CoreScan::scan_seed(NodeId seed) {
  const std::size_t i = seed - graph_.first_owned();
  if (used_[i]) return;
  current_seed_ = seed;
  std::uint32_t best = 0;
  NodeId partner = 0;
  std::vector<Key> around;
  for (std::uint64_t e = graph_.offsets[i]; e < graph_.offsets[i + 1]; ++e) {
    const std::uint32_t u = layout_.local_targets[e];
    if (degree_[u] < kMinCoreDegree) continue;
    around.push_back(key_of(degree_[u], graph_.targets[e]));
    if (!used_[u] && degree_[u] > best) {
      best = degree_[u];
      partner = graph_.targets[e];
    }
  }
  if (best == 0) return;
  use(seed);
  use(partner);
  std::vector<NodeId> members{seed, partner};
  std::vector<Key> candidates = adjacent_among(partner, around);
  std::sort(candidates.begin(), candidates.end());
  while (!candidates.empty()) {
    const NodeId u = id_of(candidates.front());
    use(u);
    members.push_back(u);
    candidates.erase(candidates.begin());
    if (!candidates.empty()) candidates = adjacent_among(u, candidates);
  }
  for (NodeId m : members) to_members[static_cast<std::size_t>(graph_.owner_of(m))].push_back({m, partner});
  to_key_owners[static_cast<std::size_t>(graph_.owner_of(partner))].push_back(partner);
}

// Scans the own seeds that come before every other rank's next one, tells
// every rank what was marked, and passes the token to the rank whose seed
// comes next (or, when no seed is left anywhere, tells every rank so).
void CoreScan::hold_token(std::vector<Key>& heads, std::vector<std::uint64_t>& marks_sent) {
  ++figures_.token_passes;
  const std::size_t me = static_cast<std::size_t>(graph_.rank);
  Key others = 0;
  for (std::size_t r = 0; r < heads.size(); ++r) {
    if (r != me) others = std::max(others, heads[r]);
  }
  std::size_t turn_end = next_seed_;
  while (turn_end < seeds_.size() && seeds_[turn_end] > others) ++turn_end;
  // The answers are kept for a batch of seeds at a time, which bounds their
  // memory: a turn can hold most of a rank's seeds.
  while (next_seed_ < turn_end) {
    const std::size_t batch_end = std::min(turn_end, next_seed_ + kSeedsPerFetch);
    prefetch_turn(next_seed_, batch_end);
    while (next_seed_ < batch_end) scan_seed(id_of(seeds_[next_seed_++]));
  }
  heads[me] = next_seed_ < seeds_.size() ? seeds_[next_seed_] : 0;
  if (!marked_.empty()) {
    for (int r = 0; r < graph_.ranks; ++r) {
      if (r == graph_.rank) continue;
      send_whole(marked_, r, kMarks, graph_.comm);
    }
    ++marks_sent[me];
    marked_.clear();
  }
  const std::size_t next = static_cast<std::size_t>(std::max_element(heads.begin(), heads.end()) - heads.begin());
  std::vector<std::uint64_t> token(heads.begin(), heads.end());
  token.insert(token.end(), marks_sent.begin(), marks_sent.end());
  const bool over = heads[next] == 0;
  for (int r = 0; r < graph_.ranks; ++r) {
    if (r == graph_.rank || (!over && static_cast<std::size_t>(r) != next)) continue;
    MPI_Send(token.data(), static_cast<int>(token.size()), MPI_UINT64_T, r, over ? kDone : kToken, graph_.comm);
    bytes_sent_to_others() += token.size() * sizeof(std::uint64_t);
  }
}

// Between turns: applies the marks other ranks send and answers their
// questions until the token comes (true) or the scan is over (false). Before
// either is acted on, every mark sent before it has been applied.
bool CoreScan::serve(std::vector<Key>& heads, std::vector<std::uint64_t>& marks_sent) {
  auto apply_marks = [&](int source) {
    const std::vector<NodeId> marks = receive_whole<NodeId>(source, kMarks, graph_.comm);
    for (NodeId v : marks) {
      if (knows(v)) used_[local_of(v)] = 1;
    }
    ++marks_received_[static_cast<std::size_t>(source)];
  };
  for (;;) {
    MPI_Status status;
    MPI_Probe(MPI_ANY_SOURCE, MPI_ANY_TAG, graph_.comm, &status);
    if (status.MPI_TAG == kMarks) apply_marks(status.MPI_SOURCE);
    if (status.MPI_TAG == kAsk) answer(status.MPI_SOURCE);
    if (status.MPI_TAG == kPrefetch) answer_prefetch(status.MPI_SOURCE);
    if (status.MPI_TAG != kToken && status.MPI_TAG != kDone) continue;
    std::vector<std::uint64_t> token(2 * heads.size());
    MPI_Recv(token.data(), static_cast<int>(token.size()), MPI_UINT64_T, status.MPI_SOURCE, status.MPI_TAG, graph_.comm,
             MPI_STATUS_IGNORE);
    std::copy(token.begin(), token.begin() + static_cast<std::ptrdiff_t>(heads.size()), heads.begin());
    std::copy(token.begin() + static_cast<std::ptrdiff_t>(heads.size()), token.end(), marks_sent.begin());
    for (std::size_t r = 0; r < heads.size(); ++r) {
      while (r != static_cast<std::size_t>(graph_.rank) && marks_received_[r] < marks_sent[r]) {
        apply_marks(static_cast<int>(r));
      }
    }
    return status.MPI_TAG == kToken;
  }
}

CoreFigures CoreScan::run() {
  std::vector<Key> heads(static_cast<std::size_t>(graph_.ranks));
  const Key head = seeds_.empty() ? 0 : seeds_.front();
  MPI_Allgather(&head, 1, MPI_UINT64_T, heads.data(), 1, MPI_UINT64_T, graph_.comm);
  std::vector<std::uint64_t> marks_sent(heads.size(), 0);
  const auto first = std::max_element(heads.begin(), heads.end());
  if (*first == 0) return figures_;
  bool holding = first - heads.begin() == graph_.rank;
  for (;;) {
    if (holding) {
      hold_token(heads, marks_sent);
      if (*std::max_element(heads.begin(), heads.end()) == 0) break;
    }
    holding = serve(heads, marks_sent);
    if (!holding) break;
  }
  return figures_;
}

}  // namespace

CoreFigures distributed_rough_cores(const DistributedGraph& graph, const GhostLayout& layout, const Tuning& tuning,
                                    std::vector<CoreMembership>& memberships, std::vector<Label>& owned_keys) {
  std::vector<std::vector<CoreMembership>> to_members(static_cast<std::size_t>(graph.ranks));
  std::vector<std::vector<Label>> to_key_owners(to_members.size());
  CoreFigures figures;
  // On one rank the token never leaves it: that is the one-process scan,
  // which the rounds only repeat in pieces (LFR 10^6: 59 rounds).
  if (tuning.core_rounds && (graph.ranks > 1 || !tuning.choose_by_cost)) {
    figures = rough_cores_by_rounds(graph, layout, tuning.core_seeds_per_round, to_members, to_key_owners);
  } else {
    CoreScan scan(graph, layout);
    figures = scan.run();
    to_members = std::move(scan.to_members);
    to_key_owners = std::move(scan.to_key_owners);
  }
  memberships = exchange_lists(to_members, graph.comm);
  owned_keys = exchange_lists(to_key_owners, graph.comm);
  return figures;
}
