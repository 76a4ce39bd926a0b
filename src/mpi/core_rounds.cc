#include "mpi/core_rounds.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mpi/collectives.h"

using collectives::exchange_lists;

namespace {

constexpr std::uint32_t kMinCoreDegree = 3;

using Key = std::uint64_t;  // degree << 32 | id: seeds descending, candidates ascending
Key key_of(std::uint64_t degree, NodeId v) { return degree << 32 | v; }
NodeId id_of(Key key) { return static_cast<NodeId>(key); }
// In the marks sent at a round's end: a seed settled without a core.
constexpr std::uint64_t kSettledBit = std::uint64_t{1} << 32;
constexpr std::uint32_t kNobody = UINT32_MAX;

// A seed of this round that asks: its partner, where its neighbours of
// degree 3 or more lie in `around_`, its candidates (their common
// neighbours, ascending) in `candidates_`, and the answers about the remote
// candidates in `fetched_`, in the same order.
struct RoundSeed {
  std::uint32_t seed;  // local index
  NodeId partner;
  std::size_t around_begin, around_end;
  std::size_t candidates_begin = 0, candidates_end = 0;
  std::size_t fetched_begin = 0, fetched_end = 0;
  bool partner_claimed_first = false;  // where the partner's owner is another rank
};

// What the owner of a remote candidate x of a seed answered: x's
// neighbours among the seed's candidates (at `at` in fetched_ids_), and
// whether the seed claims x first.
struct Fetched {
  NodeId x;
  bool claimed_first;
  std::uint32_t size;
  std::size_t at;
};

class CoreRounds {
 public:
  CoreRounds(const DistributedGraph& graph, const GhostLayout& layout, std::size_t seeds_per_round,
             std::vector<std::vector<CoreMembership>>& to_members, std::vector<std::vector<Label>>& to_key_owners);
  CoreFigures run();

 private:
  NodeId global_of(std::uint32_t i) const;
  bool knows(NodeId v, std::uint32_t& i) const;
  // The local index of v, a neighbour of the owned node, found in its list.
  std::uint32_t neighbour_of(std::uint32_t owned, NodeId v) const;
  Key key(std::uint32_t i) const { return key_[i]; }
  bool pending(std::uint32_t i) const { return !used_[i] && !settled_[i]; }
  // Bounds are at least 1, and nodes of degree below 3 have key 0.
  bool claims(std::uint32_t i) const { return key_[i] >= bound_ && pending(i); }
  std::uint32_t first_claimer(std::uint32_t owned);
  Key first_claim(std::uint32_t owned) {
    const std::uint32_t by = first_claimer(owned);
    return by == kNobody ? 0 : key_[by];
  }
  Key proposed_bound();
  std::vector<RoundSeed> this_rounds_seeds();
  void find_candidates(std::vector<RoundSeed>& seeds);
  std::vector<std::uint32_t> answer_partners(const std::vector<std::uint32_t>& asked, std::size_t from,
                                             std::size_t to);
  void ask(std::vector<RoundSeed>& seeds);
  const Fetched& fetched(const RoundSeed& s, NodeId x) const;
  bool owns(NodeId v) const { return v >= graph_.first_owned() && v < graph_.end_owned(); }
  std::vector<std::uint32_t> answer(const std::vector<std::uint32_t>& asked, std::size_t from, std::size_t to);
  // Sends each rank the questions asked of it, answers the ones this rank
  // gets with `answer_part` (one asking rank's part at a time), and returns
  // the answers to this rank's questions, `from` marking each rank's part.
  template <class AnswerPart>
  std::vector<std::uint32_t> ask_and_answer(const std::vector<std::vector<std::uint32_t>>& asked,
                                            std::vector<std::uint64_t>& from, AnswerPart answer_part) {
    const std::vector<std::uint32_t> questions = exchange_lists(asked, graph_.comm, &from);
    std::vector<std::vector<std::uint32_t>> answers(asked.size());
    for (std::size_t r = 0; r < asked.size(); ++r) answers[r] = answer_part(questions, from[r], from[r + 1]);
    return exchange_lists(answers, graph_.comm, &from);
  }
  const NodeId* list_begin(std::uint32_t owned) const { return graph_.targets.data() + graph_.offsets[owned]; }
  const NodeId* list_end(std::uint32_t owned) const { return graph_.targets.data() + graph_.offsets[owned + 1]; }
  bool adjacent(const RoundSeed& s, NodeId u, NodeId x) const;
  bool commits_as_grown(const RoundSeed& s, std::vector<NodeId>& members);
  void grow(const RoundSeed& s);
  void share_marks();
  void apply(std::uint64_t mark);

  const DistributedGraph& graph_;
  const GhostLayout& layout_;
  const std::size_t seeds_per_round_;
  std::vector<std::vector<CoreMembership>>& to_members_;
  std::vector<std::vector<Label>>& to_key_owners_;
  std::vector<std::uint32_t> degree_;  // local index: owned, then ghosts
  std::vector<Key> key_;               // the same, 0 below degree 3
  std::vector<char> used_, settled_;   // as of the round's start
  std::vector<std::uint32_t> seeds_;   // owned of degree 3 or more, scan order
  std::size_t next_seed_ = 0;          // seeds before it are no longer pending
  Key bound_ = 0;                      // this round's: the seeds pending from this key up
  std::uint32_t round_ = 0;
  std::vector<std::uint32_t> claim_round_;  // per owned node, the round of claimed_by_
  std::vector<std::uint32_t> claimed_by_;   // its first claimer then (kNobody: none)
  // Per owned seed, the earlier seed that claimed it when it was last held
  // back: while that one is pending, it claims the seed still.
  std::vector<std::uint32_t> held_back_by_;
  std::vector<NodeId> around_, candidates_;
  std::vector<Fetched> fetched_;
  std::vector<NodeId> fetched_ids_;
  std::vector<std::uint64_t> marked_;  // this round's, to every rank
  CoreFigures figures_;
};

CoreRounds::CoreRounds(const DistributedGraph& graph, const GhostLayout& layout, std::size_t seeds_per_round,
                       std::vector<std::vector<CoreMembership>>& to_members,
                       std::vector<std::vector<Label>>& to_key_owners)
    : graph_(graph),
      layout_(layout),
      seeds_per_round_(std::max<std::size_t>(seeds_per_round, 1)),
      to_members_(to_members),
      to_key_owners_(to_key_owners),
      degree_(layout.local_count()),
      used_(layout.local_count(), 0),
      settled_(layout.local_count(), 0),
      claim_round_(layout.owned, 0),
      claimed_by_(layout.owned, kNobody),
      held_back_by_(layout.owned, kNobody) {
  std::vector<std::vector<std::uint32_t>> out(static_cast<std::size_t>(graph.ranks));
  for (std::size_t i = 0; i < layout.owned; ++i) {
    degree_[i] = static_cast<std::uint32_t>(graph.offsets[i + 1] - graph.offsets[i]);
    if (degree_[i] >= kMinCoreDegree) seeds_.push_back(static_cast<std::uint32_t>(i));
  }
  for (std::size_t r = 0; r < out.size(); ++r) {
    for (std::uint32_t i : layout.send_nodes[r]) out[r].push_back(degree_[i]);
  }
  const std::vector<std::uint32_t> ghost_degrees = exchange_lists(out, graph.comm);
  std::copy(ghost_degrees.begin(), ghost_degrees.end(), degree_.begin() + static_cast<std::ptrdiff_t>(layout.owned));
  key_.resize(degree_.size());
  for (std::uint32_t i = 0; i < key_.size(); ++i) key_[i] = degree_[i] < kMinCoreDegree ? 0 : key_of(degree_[i], global_of(i));
  std::sort(seeds_.begin(), seeds_.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) > key(b); });
}

NodeId CoreRounds::global_of(std::uint32_t i) const {
  return i < layout_.owned ? graph_.first_owned() + i : layout_.ghosts[i - layout_.owned];
}

bool CoreRounds::knows(NodeId v, std::uint32_t& i) const {
  if (v >= graph_.first_owned() && v < graph_.end_owned()) {
    i = v - graph_.first_owned();
    return true;
  }
  const auto at = std::lower_bound(layout_.ghosts.begin(), layout_.ghosts.end(), v);
  if (at == layout_.ghosts.end() || *at != v) return false;
  i = static_cast<std::uint32_t>(layout_.owned + static_cast<std::size_t>(at - layout_.ghosts.begin()));
  return true;
}

std::uint32_t CoreRounds::neighbour_of(std::uint32_t owned, NodeId v) const {
  const NodeId* at = std::lower_bound(list_begin(owned), list_end(owned), v);
  return layout_.local_targets[graph_.offsets[owned] + static_cast<std::uint64_t>(at - list_begin(owned))];
}

// The earliest claim on an owned node this round: of the node and its
// neighbours that claim, the one of largest key. Every neighbour is known
// here.
std::uint32_t CoreRounds::first_claimer(std::uint32_t owned) {
  if (claim_round_[owned] == round_) return claimed_by_[owned];
  std::uint32_t first = claims(owned) ? owned : kNobody;
  for (std::uint64_t e = graph_.offsets[owned]; e < graph_.offsets[owned + 1]; ++e) {
    const std::uint32_t t = layout_.local_targets[e];
    if (claims(t) && (first == kNobody || key_[t] > key_[first])) first = t;
  }
  claim_round_[owned] = round_;
  claimed_by_[owned] = first;
  return first;
}

// This rank's bound for the round: the key of its seeds_per_round-th
// pending seed, 1 when fewer are pending (all of them), 0 when none is.
Key CoreRounds::proposed_bound() {
  while (next_seed_ < seeds_.size() && !pending(seeds_[next_seed_])) ++next_seed_;
  std::size_t count = 0;
  for (std::size_t k = next_seed_; k < seeds_.size(); ++k) {
    if (pending(seeds_[k]) && ++count == seeds_per_round_) return key(seeds_[k]);
  }
  return count > 0 ? 1 : 0;
}

// The round's own seeds that may commit: a seed left without a possible
// partner is settled here (as the scan settles it, marks only grow); a
// seed that an earlier one claims is held back without asking.
std::vector<RoundSeed> CoreRounds::this_rounds_seeds() {
  std::vector<RoundSeed> seeds;
  around_.clear();
  for (std::size_t k = next_seed_; k < seeds_.size() && key(seeds_[k]) >= bound_; ++k) {
    const std::uint32_t s = seeds_[k];
    if (!pending(s) || (held_back_by_[s] != kNobody && claims(held_back_by_[s]))) continue;
    std::uint32_t best = 0;
    NodeId partner = 0;
    const std::size_t begin = around_.size();
    for (std::uint64_t e = graph_.offsets[s]; e < graph_.offsets[s + 1]; ++e) {
      const std::uint32_t u = layout_.local_targets[e];
      if (degree_[u] < kMinCoreDegree) continue;
      around_.push_back(graph_.targets[e]);
      if (!used_[u] && degree_[u] > best) {
        best = degree_[u];
        partner = graph_.targets[e];
      }
    }
    if (best == 0) {
      marked_.push_back(kSettledBit | global_of(s));
      around_.resize(begin);
    } else if (first_claimer(s) != s) {
      held_back_by_[s] = first_claimer(s);
      around_.resize(begin);
    } else {
      seeds.push_back({s, partner, begin, around_.size()});
    }
  }
  return seeds;
}

// The candidates: the partner's neighbours among the seed's, from the
// partner's list here or from its owner, who says too whether the seed
// claims the partner first.
void CoreRounds::find_candidates(std::vector<RoundSeed>& seeds) {
  candidates_.clear();
  const std::size_t ranks = static_cast<std::size_t>(graph_.ranks);
  std::vector<std::vector<std::uint32_t>> asked(ranks);
  std::vector<std::vector<std::size_t>> asked_for(ranks);  // per rank, the seeds asked about in order
  for (std::size_t k = 0; k < seeds.size(); ++k) {
    RoundSeed& s = seeds[k];
    const NodeId* around = around_.data() + s.around_begin;
    const NodeId* around_end = around_.data() + s.around_end;
    if (owns(s.partner)) {
      const std::uint32_t p = s.partner - graph_.first_owned();
      s.candidates_begin = candidates_.size();
      std::set_intersection(list_begin(p), list_end(p), around, around_end, std::back_inserter(candidates_));
      s.candidates_end = candidates_.size();
      continue;
    }
    const std::size_t r = static_cast<std::size_t>(graph_.owner_of(s.partner));
    asked[r].insert(asked[r].end(), {global_of(s.seed), degree_[s.seed], s.partner,
                                     static_cast<std::uint32_t>(around_end - around)});
    asked[r].insert(asked[r].end(), around, around_end);
    asked_for[r].push_back(k);
  }
  std::vector<std::uint64_t> from;
  const std::vector<std::uint32_t> answered =
      ask_and_answer(asked, from, [this](const std::vector<std::uint32_t>& q, std::size_t a, std::size_t b) {
        return answer_partners(q, a, b);
      });
  for (std::size_t r = 0; r < ranks; ++r) {
    std::size_t at = from[r];
    for (std::size_t k : asked_for[r]) {
      RoundSeed& s = seeds[k];
      s.partner_claimed_first = answered[at] != 0;
      const std::uint32_t size = answered[at + 1];
      s.candidates_begin = candidates_.size();
      candidates_.insert(candidates_.end(), answered.begin() + static_cast<std::ptrdiff_t>(at + 2),
                         answered.begin() + static_cast<std::ptrdiff_t>(at + 2 + size));
      s.candidates_end = candidates_.size();
      at += 2 + size;
    }
  }
}

// Per question (seed, partner, the seed's neighbours of degree 3 or more):
// whether the seed claims the partner first, and the partner's neighbours
// among the seed's.
std::vector<std::uint32_t> CoreRounds::answer_partners(const std::vector<std::uint32_t>& asked, std::size_t from,
                                                       std::size_t to) {
  std::vector<std::uint32_t> out;
  for (std::size_t at = from; at < to;) {
    const Key seed_key = key_of(asked[at + 1], asked[at]);
    const std::uint32_t p = asked[at + 2] - graph_.first_owned();
    const std::uint32_t* around = asked.data() + at + 4;
    const std::uint32_t around_size = asked[at + 3];
    out.push_back(used_[p] || first_claim(p) <= seed_key ? 1 : 0);
    const std::size_t size_at = out.size();
    out.push_back(0);
    std::set_intersection(list_begin(p), list_end(p), around, around + around_size, std::back_inserter(out));
    out[size_at] = static_cast<std::uint32_t>(out.size() - size_at - 1);
    at += 4 + around_size;
  }
  return out;
}

// For every seed, each rank that owns some of its candidates gets the seed,
// the candidates (`around`) and which of them it owns; it answers per owned
// one x: whether the seed claims x first, and x's neighbours among them.
void CoreRounds::ask(std::vector<RoundSeed>& seeds) {
  fetched_.clear();
  fetched_ids_.clear();
  const std::size_t ranks = static_cast<std::size_t>(graph_.ranks);
  std::vector<std::vector<std::uint32_t>> asked(ranks);
  std::vector<std::vector<std::size_t>> answer_at(ranks);  // per rank, where each answer goes in fetched_
  for (RoundSeed& s : seeds) {
    const NodeId seed = global_of(s.seed);
    const NodeId* around = candidates_.data() + s.candidates_begin;
    const NodeId* around_end = candidates_.data() + s.candidates_end;
    s.fetched_begin = fetched_.size();
    for (std::size_t r = 0; r < ranks; ++r) {
      if (static_cast<int>(r) == graph_.rank) continue;
      const NodeId* first = std::lower_bound(around, around_end, graph_.owned_begin[r]);
      const NodeId* last = std::lower_bound(first, around_end, graph_.owned_begin[r + 1]);
      if (first == last) continue;
      std::vector<std::uint32_t>& q = asked[r];
      q.insert(q.end(), {seed, degree_[s.seed], static_cast<std::uint32_t>(around_end - around)});
      q.insert(q.end(), around, around_end);
      q.push_back(static_cast<std::uint32_t>(last - first));
      q.insert(q.end(), first, last);
      for (const NodeId* x = first; x != last; ++x) {
        answer_at[r].push_back(fetched_.size());
        fetched_.push_back({*x, false, 0, 0});
      }
    }
    // Ranks own ascending ranges, so the seed's answers lie in x's order.
    s.fetched_end = fetched_.size();
  }
  std::vector<std::uint64_t> from;
  const std::vector<std::uint32_t> answered =
      ask_and_answer(asked, from, [this](const std::vector<std::uint32_t>& q, std::size_t a, std::size_t b) {
        return answer(q, a, b);
      });
  for (std::size_t r = 0; r < ranks; ++r) {
    std::size_t at = from[r];
    for (std::size_t into : answer_at[r]) {
      Fetched& f = fetched_[into];
      f.claimed_first = answered[at] != 0;
      f.size = answered[at + 1];
      f.at = fetched_ids_.size();
      fetched_ids_.insert(fetched_ids_.end(), answered.begin() + static_cast<std::ptrdiff_t>(at + 2),
                          answered.begin() + static_cast<std::ptrdiff_t>(at + 2 + f.size));
      at += 2 + f.size;
    }
  }
}

const Fetched& CoreRounds::fetched(const RoundSeed& s, NodeId x) const {
  return *std::lower_bound(fetched_.begin() + static_cast<std::ptrdiff_t>(s.fetched_begin),
                           fetched_.begin() + static_cast<std::ptrdiff_t>(s.fetched_end), x,
                           [](const Fetched& f, NodeId v) { return f.x < v; });
}

// The answers to one rank's questions, asked[from .. to), in their order.
std::vector<std::uint32_t> CoreRounds::answer(const std::vector<std::uint32_t>& asked, std::size_t from,
                                              std::size_t to) {
  std::vector<std::uint32_t> out;
  for (std::size_t at = from; at < to;) {
    const Key seed_key = key_of(asked[at + 1], asked[at]);
    const std::uint32_t* around = asked.data() + at + 3;
    const std::uint32_t around_size = asked[at + 2];
    const std::uint32_t* mine = around + around_size + 1;
    const std::uint32_t mine_size = around[around_size];
    for (std::uint32_t k = 0; k < mine_size; ++k) {
      const std::uint32_t x = mine[k] - graph_.first_owned();
      out.push_back(used_[x] || first_claim(x) <= seed_key ? 1 : 0);
      const std::size_t size_at = out.size();
      out.push_back(0);
      std::set_intersection(list_begin(x), list_end(x), around, around + around_size, std::back_inserter(out));
      out[size_at] = static_cast<std::uint32_t>(out.size() - size_at - 1);
    }
    at += 3 + around_size + 1 + mine_size;
  }
  return out;
}

// Whether u and x, both candidates of the seed, are adjacent: in u's list
// here, or in what u's owner answered.
bool CoreRounds::adjacent(const RoundSeed& s, NodeId u, NodeId x) const {
  if (u >= graph_.first_owned() && u < graph_.end_owned()) {
    return std::binary_search(list_begin(u - graph_.first_owned()), list_end(u - graph_.first_owned()), x);
  }
  const Fetched& f = fetched(s, u);
  return std::binary_search(fetched_ids_.begin() + static_cast<std::ptrdiff_t>(f.at),
                            fetched_ids_.begin() + static_cast<std::ptrdiff_t>(f.at + f.size), x);
}

// The one-process growth of the seed's core into `members`; true when the
// seed claims every member still unused first, so that the core stands.
bool CoreRounds::commits_as_grown(const RoundSeed& s, std::vector<NodeId>& members) {
  std::vector<Key> candidates;
  for (std::size_t c = s.candidates_begin; c < s.candidates_end; ++c) {
    candidates.push_back(key(neighbour_of(s.seed, candidates_[c])));
  }
  std::sort(candidates.begin(), candidates.end());
  members.assign({global_of(s.seed), s.partner});
  // Every member is the seed or one of its neighbours.
  for (std::size_t head = 0; head < candidates.size();) {
    const NodeId u = id_of(candidates[head++]);
    members.push_back(u);
    std::size_t keep = head;
    for (std::size_t j = head; j < candidates.size(); ++j) {
      if (adjacent(s, u, id_of(candidates[j]))) candidates[keep++] = candidates[j];
    }
    candidates.resize(keep);
  }
  const Key seed_key = key(s.seed);
  for (NodeId m : members) {
    const std::uint32_t i = m == members[0] ? s.seed : neighbour_of(s.seed, m);
    if (used_[i]) continue;
    const bool first = i < layout_.owned ? first_claim(i) <= seed_key
                       : m == s.partner ? s.partner_claimed_first
                                        : fetched(s, m).claimed_first;
    if (!first) return false;
  }
  return true;
}

// A seed that commits marks its core (at the round's end, so that the
// round reads the marks of its start) and sends its memberships on.
void CoreRounds::grow(const RoundSeed& s) {
  std::vector<NodeId> members;
  if (!commits_as_grown(s, members)) return;
  for (NodeId m : members) {
    marked_.push_back(m);
    to_members_[static_cast<std::size_t>(graph_.owner_of(m))].push_back({m, s.partner});
  }
  to_key_owners_[static_cast<std::size_t>(graph_.owner_of(s.partner))].push_back(s.partner);
}

// Every rank gets every rank's marks of the round, and keeps those of the
// nodes it knows; and each rank's bound for the next round, proposed once
// its own marks are in (the others' only take seeds out of it).
void CoreRounds::share_marks() {
  for (std::uint64_t mark : marked_) apply(mark);
  std::vector<std::uint64_t> parcel{proposed_bound()};
  parcel.insert(parcel.end(), marked_.begin(), marked_.end());
  marked_.clear();
  const std::vector<collectives::Parcel> parcels(
      static_cast<std::size_t>(graph_.ranks),
      {reinterpret_cast<const char*>(parcel.data()), parcel.size() * sizeof(std::uint64_t)});
  std::vector<std::uint64_t> received, from;
  collectives::exchange_parcels(graph_.comm, parcels, collectives::room_in<std::uint64_t>, &received, &from);
  bound_ = 0;
  std::vector<std::uint64_t> others;
  for (std::size_t r = 0; r + 1 < from.size(); ++r) {
    const std::size_t begin = from[r] / sizeof(std::uint64_t), end = from[r + 1] / sizeof(std::uint64_t);
    bound_ = std::max(bound_, received[begin]);
    if (static_cast<int>(r) == graph_.rank) continue;
    for (std::size_t k = begin + 1; k < end; ++k) {
      if (owns(static_cast<NodeId>(received[k]))) {
        apply(received[k]);
      } else {
        others.push_back(received[k]);
      }
    }
  }
  // The ghosts in id order, each search going on from where the last ended.
  std::sort(others.begin(), others.end(), [](std::uint64_t a, std::uint64_t b) {
    return static_cast<NodeId>(a) < static_cast<NodeId>(b);
  });
  auto ghost = layout_.ghosts.begin();
  for (std::uint64_t mark : others) {
    ghost = std::lower_bound(ghost, layout_.ghosts.end(), static_cast<NodeId>(mark));
    if (ghost == layout_.ghosts.end()) break;
    if (*ghost != static_cast<NodeId>(mark)) continue;
    const std::size_t i = layout_.owned + static_cast<std::size_t>(ghost - layout_.ghosts.begin());
    (mark & kSettledBit ? settled_ : used_)[i] = 1;
  }
}

void CoreRounds::apply(std::uint64_t mark) {
  std::uint32_t i = 0;
  if (!knows(static_cast<NodeId>(mark), i)) return;
  (mark & kSettledBit ? settled_ : used_)[i] = 1;
}

CoreFigures CoreRounds::run() {
  bound_ = collectives::max(graph_.comm, proposed_bound());
  while (bound_ != 0) {
    ++round_;
    ++figures_.rounds;
    std::vector<RoundSeed> seeds = this_rounds_seeds();
    figures_.seeds_asked += seeds.size();
    find_candidates(seeds);
    ask(seeds);
    for (const RoundSeed& s : seeds) grow(s);
    share_marks();
  }
  return figures_;
}

}  // namespace

CoreFigures rough_cores_by_rounds(const DistributedGraph& graph, const GhostLayout& layout, std::size_t seeds_per_round,
                                  std::vector<std::vector<CoreMembership>>& to_members,
                                  std::vector<std::vector<Label>>& to_key_owners) {
  CoreRounds rounds(graph, layout, seeds_per_round, to_members, to_key_owners);
  return rounds.run();
}
