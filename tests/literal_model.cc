/*
 * Finds overlapping communities in a graph given as per-node neighbour lists by label propagation.
 * rough_cores grows clique-like cores from high-degree seeds, initial_labels turns them into
 * weighted labels per node, and run_loop repeatedly replaces each node's labels by the thresholded
 * sum of its neighbours' labels until its stop rule holds. remove_subs then drops communities
 * contained in others, and split_disconnected breaks the rest into connected pieces;
 * run_literal_model calls them in that order.
 */
#include "literal_model.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

namespace literal_model {

namespace {

std::size_t degree(const Adjacency& adjacency, std::uint32_t v) { return adjacency[v].size(); }

// Appends to `list` each label of `map` that it does not hold yet, searching
// the whole list every time.
void idx(const LabelMap& map, std::vector<std::uint32_t>& list) {
  for (const auto& entry : map) {
    if (std::find(list.begin(), list.end(), entry.first) == list.end()) list.push_back(entry.first);
  }
}

// Every label present in a table once, in order of first appearance.
void idl(const LabelTable& table, std::vector<std::uint32_t>& list) {
  list.clear();
  for (const LabelMap& map : table) idx(map, list);
}

CountMap count(const LabelTable& new_labels) {
  CountMap label_counts;
  for (const LabelMap& map : new_labels) {
    for (const auto& entry : map) {
      auto it = label_counts.find(entry.first);
      if (it == label_counts.end())
        label_counts.insert({entry.first, 1});
      else
        it->second += 1;
    }
  }
  return label_counts;
}

// Per label present in both maps, the smaller count.
void mc(const CountMap& min_counts, const CountMap& label_counts, CountMap& out) {
  // Labels found in only one map are dropped; `out` is added to, not cleared, so callers pass an
  // empty map.
  for (const auto& entry : min_counts) {
    auto it = label_counts.find(entry.first);
    if (it != label_counts.end()) out.insert({entry.first, std::min(entry.second, it->second)});
  }
}

// Walks only nodes that are keys of `visited`, which are the community's members; each newly
// reached member is appended to `piece`, and the return value counts the nodes this call reached,
// `node` itself included.
std::uint32_t DFS(std::map<std::uint32_t, bool>& visited, const Adjacency& adjacency,
                  std::uint32_t node, std::vector<std::uint32_t>& piece) {
  std::uint32_t n = 1;
  visited[node] = true;
  for (std::uint32_t w : adjacency[node]) {
    auto it = visited.find(w);
    if (it != visited.end() && !it->second) {
      piece.push_back(w);
      n += DFS(visited, adjacency, w, piece);
    }
  }
  return n;
}

}  // namespace

// Each core is keyed by the seed's partner rather than the seed. Adjacency lists must be sorted
// for the binary search below.
Cores rough_cores(const Adjacency& adjacency, std::uint32_t min_core_degree) {
  Cores cores;
  const std::uint32_t node_count = static_cast<std::uint32_t>(adjacency.size());

  std::vector<std::pair<std::size_t, std::uint32_t>> degree_list;
  for (std::uint32_t v = 0; v < node_count; ++v) degree_list.push_back({degree(adjacency, v), v});
  std::sort(degree_list.begin(), degree_list.end());

  std::vector<bool> used(node_count, false);

  // Seeds from the highest degree down, larger id first among equals.
  for (std::size_t i = degree_list.size(); i-- > 0;) {
    if (degree_list[i].first < min_core_degree) break;
    const std::uint32_t s = degree_list[i].second;
    if (used[s]) continue;

    bool found = false;
    std::uint32_t partner = 0;
    for (std::uint32_t x : adjacency[s]) {
      if (used[x] || degree(adjacency, x) < min_core_degree) continue;
      // Takes the highest-degree eligible unused neighbour; ties keep the earliest in adjacency
      // order.
      if (!found || degree(adjacency, x) > degree(adjacency, partner)) {
        partner = x;
        found = true;
      }
    }
    if (!found) continue;

    used[s] = true;
    used[partner] = true;
    std::set<std::uint32_t> members{s, partner};

    // tally[x] counts how many of the seed pair neighbour x; only nodes adjacent to both become
    // candidates, whether or not an earlier core used them.
    std::vector<std::uint32_t> tally(node_count, 0);
    for (std::uint32_t m : {s, partner}) {
      for (std::uint32_t x : adjacency[m]) {
        if (degree(adjacency, x) >= min_core_degree) tally[x] += 1;
      }
    }

    std::set<std::pair<std::size_t, std::uint32_t>> candidates;
    for (std::uint32_t x = 0; x < node_count; ++x) {
      if (tally[x] == members.size()) candidates.insert({degree(adjacency, x), x});
    }

    // Candidates leave lowest degree first, then lowest id; after each is taken only candidates
    // adjacent to it remain, so every member added is adjacent to all later ones and to the seed
    // pair.
    while (!candidates.empty()) {
      const std::uint32_t u = candidates.begin()->second;
      used[u] = true;
      members.insert(u);
      candidates.erase(candidates.begin());
      for (auto it = candidates.begin(); it != candidates.end();) {
        if (std::binary_search(adjacency[u].begin(), adjacency[u].end(), it->second))
          ++it;
        else
          it = candidates.erase(it);
      }
    }

    cores[partner] = members;
  }
  return cores;
}

// Each core's key becomes a label on all its members, a node in several cores splitting its weight
// evenly after normalising; a node in no core gets a fresh label, the smallest id not used as a
// core key. Example: 3 nodes and one core keyed 1 with members {1,2} give node 0 label 0, and
// nodes 1 and 2 label 1 with weight 1.
LabelTable initial_labels(const Adjacency& adjacency, const Cores& cores) {
  const std::uint32_t node_count = static_cast<std::uint32_t>(adjacency.size());
  LabelTable labels;
  std::set<std::uint32_t> pool;
  for (std::uint32_t i = 0; i < node_count; ++i) {
    pool.insert(i);
    labels.push_back(LabelMap());
  }

  for (const auto& core : cores) {
    pool.erase(core.first);
    for (std::uint32_t m : core.second) {
      if (labels[m].find(core.first) == labels[m].end()) labels[m][core.first] = 0.0;
      labels[m][core.first] += 1.0;
    }
  }

  for (std::uint32_t j = 0; j < node_count; ++j) {
    if (!labels[j].empty()) {
      double sum = 0.0;
      for (const auto& entry : labels[j]) sum += entry.second;
      for (auto& entry : labels[j]) entry.second /= sum;
    } else {
      const std::uint32_t own = *pool.begin();
      pool.erase(pool.begin());
      labels[j][own] = 1.0;
    }
  }
  return labels;
}

void normalize(LabelMap& map) {
  double sum = 0.0;
  for (const auto& entry : map) sum = entry.second + sum;
  for (auto& entry : map) entry.second = entry.second / sum;
}

// Sums the neighbours' label weights, drops labels whose sum is below p times the largest, and
// rescales to total 1. Example: sums {1:0.6, 2:0.2} with p=0.5 give quotients 1 and 1/3, leaving
// {1:1}. A node with no neighbours gets an empty map.
LabelMap propagate(const Adjacency& adjacency, const LabelTable& labels, std::uint32_t v, double p) {
  LabelMap next;
  for (std::uint32_t u : adjacency[v]) {
    for (const auto& entry : labels[u]) {
      if (next.find(entry.first) == next.end()) next.insert({entry.first, 0.0});
      next[entry.first] = entry.second + next[entry.first];
    }
  }

  double maximum = 0.0;
  for (const auto& entry : next) {
    if (entry.second > maximum) maximum = entry.second;
  }

  for (auto it = next.begin(); it != next.end();) {
    const double quotient = it->second / maximum;
    if (p > quotient)
      it = next.erase(it);
    else
      ++it;
  }

  normalize(next);
  return next;
}

// All nodes update at once from the previous round. While the set of labels present changes, the
// stop record takes the new per-label node counts; once the set stays the same, each label keeps
// its smallest count so far. The loop ends when that record stops changing and returns the last
// computed table, not the adopted one; if the first round keeps the same label set, the record is
// still empty and the loop stops after one iteration.
LoopResult run_loop(const Adjacency& adjacency, const LabelTable& start, double p) {
  const std::uint32_t node_count = static_cast<std::uint32_t>(adjacency.size());
  LabelTable labels = start;
  LabelTable new_labels(node_count);
  CountMap min_counts;
  CountMap label_counts;

  std::int64_t iterations = 0;
  while (true) {
    ++iterations;
    for (std::uint32_t v = 0; v < node_count; ++v) new_labels[v] = propagate(adjacency, labels, v, p);

    std::vector<std::uint32_t> old_list;
    std::vector<std::uint32_t> new_list;
    idl(labels, old_list);
    idl(new_labels, new_list);

    CountMap candidate;
    label_counts = count(new_labels);

    std::sort(old_list.begin(), old_list.end());
    std::sort(new_list.begin(), new_list.end());
    if (old_list == new_list)
      mc(min_counts, label_counts, candidate);
    else
      candidate = label_counts;

    if (candidate != min_counts) {
      min_counts = candidate;
      labels = new_labels;
    } else {
      break;
    }
  }
  return {new_labels, iterations};
}

// For each label, collects its members and the labels held by every one of them, itself included;
// a label with any other such label is a subset of that community and is removed.
Communities remove_subs(const LabelTable& new_labels) {
  Communities coms;
  std::map<std::uint32_t, std::vector<std::uint32_t>> com_supers;
  const std::uint32_t node_count = static_cast<std::uint32_t>(new_labels.size());

  for (std::uint32_t v = 0; v < node_count; ++v) {
    std::vector<std::uint32_t> L;
    idx(new_labels[v], L);
    for (std::uint32_t l : L) {
      if (coms.count(l) && com_supers.count(l)) {
        coms[l].push_back(v);
        std::vector<std::uint32_t> common;
        std::set_intersection(com_supers[l].begin(), com_supers[l].end(), L.begin(), L.end(),
                              std::back_inserter(common));
        com_supers[l] = common;
      } else {
        coms[l] = {v};
        com_supers[l] = L;
      }
    }
  }

  // Removing l from the other lists first keeps identical communities from removing each other: if
  // labels 3 and 5 hold the same nodes, 3 comes first, 5's list shrinks to {5}, and only 3 is
  // dropped. The lists are ascending, as lower_bound needs.
  for (auto& entry : com_supers) {
    const std::uint32_t l = entry.first;
    const std::vector<std::uint32_t>& S = entry.second;
    if (S.size() > 1) {
      for (std::uint32_t x : S) {
        if (x == l) continue;
        std::vector<std::uint32_t>& other = com_supers.at(x);
        auto it = std::lower_bound(other.begin(), other.end(), l);
        if (it != other.end() && *it == l) other.erase(it);
      }
      coms.erase(l);
    }
  }
  return coms;
}

// Pieces get fresh labels counting up from the node count, above every label initial_labels can
// give, and the split community's own label is dropped.
Communities split_disconnected(const Adjacency& adjacency, const Communities& coms) {
  std::uint32_t next_label = static_cast<std::uint32_t>(adjacency.size());
  Communities pending;
  std::set<std::uint32_t> to_drop;

  for (const auto& com : coms) {
    const std::uint32_t l = com.first;
    const std::vector<std::uint32_t>& M = com.second;
    std::map<std::uint32_t, bool> visited;
    for (std::uint32_t m : M) visited[m] = false;

    for (std::uint32_t m : M) {
      if (visited[m]) continue;
      std::vector<std::uint32_t> piece{m};
      const std::uint32_t n = DFS(visited, adjacency, m, piece);
      // If the first walk reaches every member the community stays whole; otherwise every piece,
      // the first included, becomes its own community.
      if (n < M.size()) {
        pending[next_label] = piece;
        to_drop.insert(l);
        ++next_label;
      } else {
        break;
      }
    }
  }

  Communities result = coms;
  for (std::uint32_t l : to_drop) result.erase(l);
  for (const auto& piece : pending) result.insert(piece);
  return result;
}

}  // namespace literal_model

ModelResult run_literal_model(const std::vector<std::vector<std::uint32_t>>& adjacency, double p) {
  using namespace literal_model;
  const Cores cores = rough_cores(adjacency);
  const LabelTable start = initial_labels(adjacency, cores);
  const LoopResult loop = run_loop(adjacency, start, p);
  ModelResult result;
  result.iterations = loop.iterations;
  result.coms = split_disconnected(adjacency, remove_subs(loop.final_labels));
  return result;
}
