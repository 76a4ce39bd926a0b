// What a graph's structure offers the propagation, counted on a real run:
// nodes with the same neighbour list (twins), which compute the same run in
// every iteration, and nodes all of whose neighbours hold the run they held
// two iterations ago, whose new run is then their own of two iterations ago.
// Per iteration it prints the nodes and the entries the propagation would
// gather with the staleness test alone, with the reuse across two iterations,
// with one member per twin class, and with both; and how many distinct runs
// the table holds. Every claim it relies on is checked against the engine's
// runs as they come (the "mismatches" line must read 0 0 0).
//
// Labels keep their numbers (renumbering off), so runs compare bit for bit
// across iterations.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "bench_util.h"
#include "graph_unweighted.h"
#include "vanso_unweighted.h"

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t x) {
  h ^= x + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}

// Sorts `items` by `hash` and gives each the first item of its group of equal
// ones (`equal` decides within a run of equal hashes).
template <typename Equal>
std::vector<std::uint32_t> classes_by_hash(const std::vector<std::uint64_t>& hash, Equal equal) {
  std::vector<std::uint32_t> order(hash.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return hash[a] != hash[b] ? hash[a] < hash[b] : a < b;
  });
  std::vector<std::uint32_t> rep(hash.size());
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i;
    while (j < order.size() && hash[order[j]] == hash[order[i]]) ++j;
    // Within one hash, each item joins the first earlier item equal to it.
    for (std::size_t k = i; k < j; ++k) {
      rep[order[k]] = order[k];
      for (std::size_t q = i; q < k; ++q)
        if (rep[order[q]] == order[q] && equal(order[q], order[k])) {
          rep[order[k]] = order[q];
          break;
        }
    }
    i = j;
  }
  return rep;
}

// One iteration's runs, copied out of the engine's table.
struct Runs {
  std::vector<std::uint64_t> offsets;
  std::vector<LabelEntry> entries;

  explicit Runs(const LabelTable& t) : offsets(1, 0) {
    t.for_each_run([&](NodeId, const LabelEntry* run, std::size_t size) {
      entries.insert(entries.end(), run, run + size);
      offsets.push_back(entries.size());
    });
  }
  std::size_t size(NodeId v) const { return static_cast<std::size_t>(offsets[v + 1] - offsets[v]); }
  bool same(NodeId v, const Runs& other, NodeId w) const {
    return size(v) == other.size(w) &&
           std::memcmp(&entries[offsets[v]], &other.entries[other.offsets[w]], size(v) * sizeof(LabelEntry)) == 0;
  }
  std::uint64_t hash(NodeId v) const {
    std::uint64_t h = size(v);
    for (std::uint64_t i = offsets[v]; i < offsets[v + 1]; ++i) {
      std::uint64_t bits;
      std::memcpy(&bits, &entries[i].coefficient, sizeof bits);
      h = mix(mix(h, entries[i].label), bits);
    }
    return h;
  }
};

struct TwinFigures {
  std::vector<std::uint32_t> class_of;
  std::uint64_t distinct_lists = 0, nodes_with_twin = 0, largest_class = 0, largest_degree = 0;
};

TwinFigures twin_classes(const Graph& g) {
  const Adjacency& adj = g.adjacency;
  std::vector<std::uint64_t> hash(g.node_count);
  for (NodeId v = 0; v < g.node_count; ++v) {
    std::uint64_t h = adj.degree(v);
    for (NodeId u : adj[v]) h = mix(h, u);
    hash[v] = h;
  }
  TwinFigures f;
  f.class_of = classes_by_hash(hash, [&](std::uint32_t a, std::uint32_t b) {
    return adj.degree(a) == adj.degree(b) && std::equal(adj[a].begin(), adj[a].end(), adj[b].begin());
  });
  std::vector<std::uint32_t> members(g.node_count, 0);
  for (NodeId v = 0; v < g.node_count; ++v) {
    ++members[f.class_of[v]];
    f.largest_degree = std::max<std::uint64_t>(f.largest_degree, adj.degree(v));
  }
  for (NodeId v = 0; v < g.node_count; ++v) {
    if (f.class_of[v] == v) ++f.distinct_lists;
    if (members[f.class_of[v]] > 1) ++f.nodes_with_twin;
    f.largest_class = std::max<std::uint64_t>(f.largest_class, members[v]);
  }
  return f;
}

// What one iteration would gather. "summed" are the nodes the staleness test
// leaves (some neighbour changed), "left" those of them the reuse across two
// iterations leaves too; "classes" count one member per twin class.
struct Work {
  std::uint64_t summed = 0, period2 = 0, left = 0;
  std::uint64_t summed_entries = 0, left_entries = 0;
  std::uint64_t summed_classes = 0, summed_class_entries = 0, left_classes = 0, left_class_entries = 0;
};

enum class Fate : std::uint8_t { kStale, kPeriod2, kSummed };

Work plan_iteration(const Graph& g, const TwinFigures& twins, const Runs& last,
                    const std::vector<std::uint8_t>* same1, const std::vector<std::uint8_t>* same2,
                    std::vector<Fate>& fate) {
  Work w;
  const Adjacency& adj = g.adjacency;
  for (NodeId v = 0; v < g.node_count; ++v) {
    bool all1 = same1 != nullptr, all2 = same2 != nullptr;
    std::uint64_t entries = 0;
    for (NodeId u : adj[v]) {
      all1 = all1 && (*same1)[u];
      all2 = all2 && (*same2)[u];
      entries += last.size(u);
    }
    fate[v] = all1 ? Fate::kStale : all2 ? Fate::kPeriod2 : Fate::kSummed;
    if (all1) continue;
    const bool first_of_class = twins.class_of[v] == v;
    ++w.summed;
    w.summed_entries += entries;
    if (first_of_class) ++w.summed_classes, w.summed_class_entries += entries;
    if (all2) {
      ++w.period2;
      continue;
    }
    ++w.left;
    w.left_entries += entries;
    if (first_of_class) ++w.left_classes, w.left_class_entries += entries;
  }
  return w;
}

// Distinct runs in a table, and the entries between them.
std::pair<std::uint64_t, std::uint64_t> distinct_runs(const Runs& runs) {
  const std::size_t n = runs.offsets.size() - 1;
  std::vector<std::uint64_t> hash(n);
  for (NodeId v = 0; v < n; ++v) hash[v] = runs.hash(v);
  auto rep = classes_by_hash(hash, [&](std::uint32_t a, std::uint32_t b) { return runs.same(a, runs, b); });
  std::uint64_t count = 0, entries = 0;
  for (NodeId v = 0; v < n; ++v)
    if (rep[v] == v) ++count, entries += runs.size(v);
  return {count, entries};
}

double share(std::uint64_t part, std::uint64_t whole) {
  return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: bench_structure FILE [p]\n");
    return 2;
  }
  Graph graph(argv[1], false);
  const TwinFigures twins = twin_classes(graph);
  std::printf("file             %s\n", argv[1]);
  std::printf("nodes            %u\nedges            %llu\nlargest degree   %llu\n", graph.node_count,
              static_cast<unsigned long long>(graph.edge_count), static_cast<unsigned long long>(twins.largest_degree));
  std::printf("distinct lists   %llu\nnodes with twin  %llu (%.1f %%), largest class %llu\n",
              static_cast<unsigned long long>(twins.distinct_lists), static_cast<unsigned long long>(twins.nodes_with_twin),
              share(twins.nodes_with_twin, graph.node_count), static_cast<unsigned long long>(twins.largest_class));

  Algorithm alg(&graph);
  alg.report = nullptr;
  alg.setp(argc > 2 ? std::strtod(argv[2], nullptr) : 0.7);
  alg.tuning.renumber_labels = false;
  alg.tuning.locality_order = false;  // runs compared by node id from iteration to iteration
  alg.initvanso();

  const NodeId n = graph.node_count;
  std::vector<Runs> history;  // the runs of the last iterations, oldest first (at most three)
  history.emplace_back(alg.labels);
  std::vector<std::uint8_t> same1(n), same2(n);
  std::vector<Fate> fate(n);
  Work total;
  std::uint64_t engine_total = 0, stale_wrong = 0, period2_wrong = 0, twin_wrong = 0;
  std::printf("\n%4s %9s %9s | %9s %9s %9s | %11s %11s | %9s %11s %9s %11s | %10s %9s %10s\n", "it", "engine", "changed",
              "summed", "period2", "left", "entries", "left ent", "classes", "class ent", "left cls", "left cl ent",
              "table ent", "runs", "run ent");
  for (int it = 1;; ++it) {
    const std::size_t h = history.size();
    const Work w = plan_iteration(graph, twins, history.back(), h >= 2 ? &same1 : nullptr, h >= 3 ? &same2 : nullptr, fate);
    const bool goes_on = alg.run_iteration();
    const Runs now(goes_on ? alg.labels : alg.new_labels);
    // The claims: a stale node keeps its run, a period-2 node gets its run
    // of two iterations ago, and twins compute equal runs.
    for (NodeId v = 0; v < n; ++v) {
      if (fate[v] == Fate::kStale && !now.same(v, history.back(), v)) ++stale_wrong;
      if (fate[v] == Fate::kPeriod2 && !now.same(v, history[h - 2], v)) ++period2_wrong;
      if (!now.same(v, now, twins.class_of[v])) ++twin_wrong;
    }
    for (NodeId v = 0; v < n; ++v) {
      same1[v] = now.same(v, history.back(), v);
      same2[v] = h >= 2 && now.same(v, history[h - 2], v);
    }
    const auto [runs, run_entries] = distinct_runs(now);
    std::printf("%4d %9llu %9llu | %9llu %9llu %9llu | %11llu %11llu | %9llu %11llu %9llu %11llu | %10zu %9llu %10llu\n",
                it, static_cast<unsigned long long>(alg.recomputed_nodes()),
                static_cast<unsigned long long>(alg.changed_nodes()), static_cast<unsigned long long>(w.summed),
                static_cast<unsigned long long>(w.period2), static_cast<unsigned long long>(w.left),
                static_cast<unsigned long long>(w.summed_entries), static_cast<unsigned long long>(w.left_entries),
                static_cast<unsigned long long>(w.summed_classes), static_cast<unsigned long long>(w.summed_class_entries),
                static_cast<unsigned long long>(w.left_classes), static_cast<unsigned long long>(w.left_class_entries),
                now.entries.size(), static_cast<unsigned long long>(runs), static_cast<unsigned long long>(run_entries));
    engine_total += alg.recomputed_nodes();
    total.summed += w.summed, total.period2 += w.period2, total.left += w.left;
    total.summed_entries += w.summed_entries, total.left_entries += w.left_entries;
    total.summed_classes += w.summed_classes, total.summed_class_entries += w.summed_class_entries;
    total.left_classes += w.left_classes, total.left_class_entries += w.left_class_entries;
    if (!goes_on) break;
    if (history.size() == 3) history.erase(history.begin());
    history.push_back(now);
  }
  std::printf("\nover the run: engine recomputed %llu; staleness test leaves %llu nodes, %llu entries gathered\n",
              static_cast<unsigned long long>(engine_total), static_cast<unsigned long long>(total.summed),
              static_cast<unsigned long long>(total.summed_entries));
  std::printf("reuse across two iterations: %llu nodes skipped (%.1f %% of those), %.1f %% of the entries\n",
              static_cast<unsigned long long>(total.period2), share(total.period2, total.summed),
              100.0 - share(total.left_entries, total.summed_entries));
  std::printf("twin classes: %.1f %% of the nodes, %.1f %% of the entries saved\n",
              100.0 - share(total.summed_classes, total.summed), 100.0 - share(total.summed_class_entries, total.summed_entries));
  std::printf("both: %.1f %% of the nodes, %.1f %% of the entries saved\n",
              100.0 - share(total.left_classes, total.summed), 100.0 - share(total.left_class_entries, total.summed_entries));
  std::printf("mismatches       %llu %llu %llu (stale, period-2, twins)\n", static_cast<unsigned long long>(stale_wrong),
              static_cast<unsigned long long>(period2_wrong), static_cast<unsigned long long>(twin_wrong));
  return stale_wrong || period2_wrong || twin_wrong ? 1 : 0;
}
