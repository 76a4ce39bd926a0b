// Twin classes; see twin_classes.h.
#include "twin_classes.h"

#include <algorithm>
#include <utility>

namespace {

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

std::uint64_t hash_list(NeighbourRange list) {
  std::uint64_t h = mix(list.size() + 1);
  for (const NodeId u : list) h = mix(h ^ (u + 0x9e3779b97f4a7c15ULL));
  return h;
}

// What twins share cheaply: the degree and the first and last neighbours.
std::uint64_t signature(NeighbourRange list) {
  return mix(mix(list.size() ^ (std::uint64_t{*list.begin()} << 32)) ^ *(list.end() - 1));
}

// The nodes with neighbours whose signature's slot some other node shares:
// every node with a twin, and a fraction of the others (about a fifth in a
// graph without twins), which alone are hashed and sorted. Two reads of a
// byte per node, where sorting every node cost several times more.
std::vector<NodeId> candidates(const Adjacency& adj) {
  const std::size_t n = adj.size();
  std::size_t slots = 64;
  while (slots < 4 * n) slots *= 2;
  std::vector<std::uint8_t> seen(slots, 0);
  auto slot = [&](NodeId v) { return signature(adj[v]) & (slots - 1); };
  for (std::size_t v = 0; v < n; ++v) {
    if (adj.degree(static_cast<NodeId>(v)) == 0) continue;
    std::uint8_t& count = seen[slot(static_cast<NodeId>(v))];
    count = static_cast<std::uint8_t>(count + (count < 2));
  }
  std::vector<NodeId> out;
  for (std::size_t v = 0; v < n; ++v) {
    if (adj.degree(static_cast<NodeId>(v)) != 0 && seen[slot(static_cast<NodeId>(v))] > 1) {
      out.push_back(static_cast<NodeId>(v));
    }
  }
  return out;
}

bool same_list(const Adjacency& adj, NodeId a, NodeId b) {
  const NeighbourRange x = adj[a], y = adj[b];
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

// Where twins copy their runs rather than share them, the copies pay only
// where the members hold a large share of the neighbour entries a pass
// would sum: at two threads, graphs whose members
// hold 2-13 % of them (soc-Slashdot0902, email-Enron, the web family) ran
// 4-12 % slower with the classes, and 48 % (wiki-crocodile) and more (the
// hubs family) up to 2.2 times faster. Below one entry in this many, the
// classes are left empty.
constexpr std::size_t kEntriesPerMemberEntryWorthIt = 4;

bool worth_copying(const Adjacency& adj, const std::vector<TwinClasses::Member>& members) {
  std::uint64_t member_entries = 0;
  for (const TwinClasses::Member& m : members) member_entries += adj.degree(m.node);
  return member_entries * kEntriesPerMemberEntryWorthIt >= adj.offsets[adj.size()];
}

}  // namespace

void TwinClasses::clear() {
  adj_ = nullptr;
  built_ = false;
  members_.clear();
  members_.shrink_to_fit();
  is_member_.clear();
  is_member_.shrink_to_fit();
}

void TwinClasses::renumber(const std::vector<NodeId>& number) {
  if (members_.empty()) return;
  const std::size_t n = number.size();
  // Per class, by its first's new number: the smallest new number in it.
  std::vector<NodeId> smallest(n);
  for (const Member& m : members_) smallest[number[m.first]] = number[m.first];
  for (const Member& m : members_) {
    NodeId& s = smallest[number[m.first]];
    s = std::min(s, number[m.node]);
  }
  std::vector<Member> renumbered;
  renumbered.reserve(members_.size());
  is_member_.assign(n, 0);
  for (const Member& m : members_) {
    const NodeId first = number[m.first], s = smallest[first];
    for (const NodeId v : {number[m.node], first}) {
      if (v == s || is_member_[v]) continue;
      is_member_[v] = 1;
      renumbered.push_back({v, s});
    }
  }
  std::sort(renumbered.begin(), renumbered.end(), [](const Member& a, const Member& b) { return a.node < b.node; });
  members_.swap(renumbered);
}

void TwinClasses::build(const Adjacency& adj, bool choose_by_cost) {
  clear();
  const std::size_t n = adj.size();
  // (hash, node) pairs, sorted: equal lists end up next to each other, each
  // run of equal hashes in ascending node order.
  const std::vector<NodeId> nodes = candidates(adj);
  std::vector<std::pair<std::uint64_t, NodeId>> keyed(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) keyed[i] = {hash_list(adj[nodes[i]]), nodes[i]};
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::uint64_t> run;
  for (std::size_t i = 0; i < keyed.size();) {
    std::size_t j = i + 1;
    while (j < keyed.size() && keyed[j].first == keyed[i].first) ++j;
    if (j - i > 1) {
      run.clear();
      for (std::size_t k = i; k < j; ++k) run.push_back(keyed[k].second);
      add_run_of_equal_hashes(adj, run.data(), run.size());
    }
    i = j;
  }
  adj_ = &adj;
  built_ = true;
  if (choose_by_cost && !worth_copying(adj, members_)) {
    members_.clear();
    return;
  }
  std::sort(members_.begin(), members_.end(), [](const Member& a, const Member& b) { return a.node < b.node; });
  is_member_.assign(n, 0);
  for (const Member& m : members_) is_member_[m.node] = 1;
}

// The nodes nodes[0 .. count), ascending, share a hash; each joins the first
// earlier node with an equal list, or begins a class. Nearly always one class.
void TwinClasses::add_run_of_equal_hashes(const Adjacency& adj, const std::uint64_t* nodes, std::size_t count) {
  firsts_.clear();
  for (std::size_t k = 0; k < count; ++k) {
    const NodeId v = static_cast<NodeId>(nodes[k]);
    auto first = std::find_if(firsts_.begin(), firsts_.end(), [&](NodeId f) { return same_list(adj, f, v); });
    if (first == firsts_.end()) {
      firsts_.push_back(v);
    } else {
      members_.push_back({v, *first});
    }
  }
}
