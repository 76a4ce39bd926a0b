// The whole detection on small graphs decoded from the fuzzer's bytes, held
// to the literal model: the same communities (labels, members, member order)
// and the same iteration count, for any threshold, one or two threads, and
// with or without the paths the engine otherwise keeps for large inputs.
//
// Layout: the threshold (one kind byte, then what that kind reads), a flags
// byte, the threshold of a first run when the flags ask for one, the node
// count, then one byte per edge end.
#include <omp.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_bytes.h"
#include "graph_unweighted.h"
#include "literal_model.h"
#include "vanso_unweighted.h"

namespace {

// Small enough that the model, with its maps, stays fast even at p <= 0.
constexpr std::uint32_t kMaxNodes = 40;
constexpr std::size_t kMaxEdges = 300;

// Thresholds of every kind: the usual ones, the edges of the range and
// beyond, fractions that quotients of small sums can hit exactly, the
// neighbours of those, and any finite double.
double decode_p(FuzzBytes& in) {
  static const double kNamed[] = {0.7, 0.75, 0.5, 0.0, -0.0, 1.0, 1.5, 2.0, -0.25, -1.0,
                                  1.0 / 3.0, 2.0 / 3.0, 0.25, 0.999999, 1.000001, 1e-300,
                                  4.9e-324, -4.9e-324, DBL_MAX, -DBL_MAX, 0.1, 0.9};
  switch (in.byte() % 8) {
    case 0: return kNamed[in.byte() % std::size(kNamed)];
    case 1: return in.byte() / 16.0;
    case 2: return (static_cast<int>(in.byte()) - 128) / 16.0;
    case 3: {
      const double numerator = in.byte();
      return numerator / (1.0 + in.byte());
    }
    case 4: {
      const double k = (in.byte() % 33) / 16.0;
      return std::nextafter(k, in.byte() & 1 ? 1e9 : -1e9);
    }
    case 5:
    case 6: {
      // The program takes only finite values.
      const std::uint64_t bits = in.u64();
      double value;
      static_assert(sizeof value == sizeof bits);
      __builtin_memcpy(&value, &bits, sizeof value);
      return std::isfinite(value) ? value : 0.7;
    }
    default: return in.u16() / 65536.0;
  }
}

enum Flag : std::uint8_t {
  kTwoThreads = 1,
  kRelabelEarly = 2,   // renumber present labels at any size
  kPushAlways = 4,     // push the moves of changed nodes at any size
  kPrefetch = 8,       // read neighbours' labels ahead at any size
  kSplitThreads = 16,  // share the splitting among threads at any size
  kRunTwice = 32,      // run once with another threshold first, on the same object
  kPlain = 64,         // every speed-up off (the flags above still apply)
  kForced = 128,       // every speed-up on at any size
};

std::string exact(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string describe(std::uint32_t n, const std::vector<std::pair<NodeId, NodeId>>& edges, double p,
                     double first_p, std::uint8_t flags) {
  std::ostringstream out;
  out << "p " << exact(p) << ", flags " << int(flags);
  if (flags & kRunTwice) out << ", first run with p " << exact(first_p);
  out << ", " << n << " nodes, edges:";
  for (const auto& [a, b] : edges) out << ' ' << a << '-' << b;
  return out.str();
}

std::string members_text(const std::map<std::uint32_t, std::vector<std::uint32_t>>& coms) {
  std::ostringstream out;
  for (const auto& [label, members] : coms) {
    out << "\n  " << label << ':';
    for (std::uint32_t m : members) out << ' ' << m;
  }
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBytes in(data, size);
  const double p = decode_p(in);
  const std::uint8_t flags = in.byte();
  const double first_p = (flags & kRunTwice) ? decode_p(in) : p;
  const std::uint32_t n = in.byte() % (kMaxNodes + 1);
  std::vector<std::pair<NodeId, NodeId>> edges;
  while (n > 0 && in.left() >= 2 && edges.size() < kMaxEdges) {
    const NodeId a = in.byte() % n;
    edges.push_back({a, static_cast<NodeId>(in.byte() % n)});
  }

  // The model's graph, built its own way.
  std::vector<std::set<std::uint32_t>> sets(n);
  for (const auto& [a, b] : edges) {
    if (a == b) continue;
    sets[a].insert(b);
    sets[b].insert(a);
  }
  literal_model::Adjacency adjacency;
  for (const auto& s : sets) adjacency.emplace_back(s.begin(), s.end());
  const ModelResult model = run_literal_model(adjacency, p);

  omp_set_num_threads(flags & kTwoThreads ? 2 : 1);
  Graph graph = graph_from_edges(n, edges);
  Algorithm engine(&graph);
  engine.report = nullptr;
  if (flags & kPlain) engine.tuning = Tuning::plain();
  if (flags & kForced) engine.tuning = Tuning::forced();
  if (flags & kRelabelEarly) engine.tuning.renumber_min_labels = 0;
  if (flags & kPushAlways) engine.tuning.push_min_nodes = 0;
  if (flags & kPrefetch) engine.tuning.read_ahead_min_nodes = 0;
  if (flags & kSplitThreads) engine.tuning.split_min_members_for_threads = 0;
  if (flags & kRunTwice) {
    engine.setp(first_p);
    engine.execute_vanso();
  }
  engine.setp(p);
  engine.execute_vanso();

  const auto coms = engine.coms.as_map();
  if (coms != model.coms || engine.iteration_count != model.iterations) {
    mismatch(describe(n, edges, p, first_p, flags) + "\niterations: model " + std::to_string(model.iterations) +
             ", engine " + std::to_string(engine.iteration_count) + "\nmodel:" + members_text(model.coms) +
             "\nengine:" + members_text(coms));
  }
  return 0;
}
