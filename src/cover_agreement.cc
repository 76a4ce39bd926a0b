// The agreement figures. Both NMI forms and F1 need, for every community, its
// best match in the other cover; it is found by counting, for one community
// at a time, the members it shares with each community of the other cover
// that holds one of its nodes (a sparse row of the contingency table).
// Omega counts, for one node at a time, the communities it shares with each
// later node, in each cover.
#include "cover_agreement.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "parallel_errors.h"

namespace {

// The communities of node v are communities[offsets[v] .. offsets[v + 1]),
// ascending.
struct Memberships {
  std::vector<std::uint64_t> offsets;
  std::vector<CommunityId> communities;

  IdRange<CommunityId> operator[](NodeId v) const {
    return {communities.data() + offsets[v], communities.data() + offsets[v + 1]};
  }
  std::size_t most() const {
    std::uint64_t most = 0;
    for (std::size_t v = 0; v + 1 < offsets.size(); ++v) most = std::max(most, offsets[v + 1] - offsets[v]);
    return most;
  }
};

Memberships memberships_of(const Cover& cover, std::size_t node_count) {
  Memberships m;
  m.offsets.assign(node_count + 1, 0);
  for (const NodeId v : cover.members) ++m.offsets[v + 1];
  for (std::size_t v = 0; v < node_count; ++v) m.offsets[v + 1] += m.offsets[v];
  m.communities.resize(cover.members.size());
  std::vector<std::uint64_t> next(m.offsets.begin(), m.offsets.end() - 1);
  for (CommunityId c = 0; c < cover.community_count(); ++c) {
    for (const NodeId v : cover[c]) m.communities[next[v]++] = c;
  }
  return m;
}

// Entropies in bits over counts among n nodes: H(k) = -k log2(k/n) and
// h(k) = -p log2 p with p = k/n.
class Entropy {
 public:
  explicit Entropy(std::uint64_t n) : n_(double(n)), nodes_(n) {}
  double H(std::uint64_t k) const { return k == 0 ? 0.0 : -double(k) * std::log2(double(k) / n_); }
  double h(std::uint64_t k) const {
    if (k == 0) return 0.0;
    const double p = double(k) / n_;
    return -p * std::log2(p);
  }
  // H_X for a community of x members.
  double of_community(std::uint64_t x) const { return H(x) + H(nodes_ - x); }

  // H(X|Y) for communities of x and y members with o > 0 in common: H_X when
  // Y does not tell enough about X, and never more than H_X.
  double conditional(std::uint64_t x, std::uint64_t y, std::uint64_t o) const {
    const double own = of_community(x);
    const std::uint64_t neither = nodes_ - x - y + o, only_x = x - o, only_y = y - o;
    if (h(neither) + h(o) <= h(only_y) + h(only_x)) return own;
    const double joint = H(neither) + H(only_x) + H(only_y) + H(o);
    return std::min(joint - (H(y) + H(nodes_ - y)), own);
  }

 private:
  double n_;
  std::uint64_t nodes_;
};

struct BestMatch {
  double conditional_entropy;  // H(X|best): the smallest over the other cover
  double f1;                   // the largest F1(X, Y) over the other cover
  CommunityId f1_match;        // the first Y with that F1; kNoMatch when none shares a node
};

constexpr CommunityId kNoMatch = std::numeric_limits<CommunityId>::max();

// For every community X of `from`, its best matches among the communities of
// `to` that share a member with it. Each thread counts the shared members in
// an array over `to`'s communities and resets only the entries it touched.
std::vector<BestMatch> best_matches(const Cover& from, const Cover& to, const Memberships& to_by_node,
                                    const Entropy& entropy) {
  struct Scratch {
    std::vector<std::uint32_t> shared;
    std::vector<CommunityId> touched;
  };
  // Allocated before the loop, where a failure throws as usual; inside it
  // only the touched list grows, and guard() keeps what that throws.
  std::vector<Scratch> scratch(static_cast<std::size_t>(omp_get_max_threads()),
                               Scratch{std::vector<std::uint32_t>(to.community_count(), 0), {}});
  const std::int64_t count = static_cast<std::int64_t>(from.community_count());
  std::vector<BestMatch> best(from.community_count());
  ParallelErrors errors;
#pragma omp parallel for schedule(dynamic, 256) num_threads(static_cast<int>(scratch.size()))
  for (std::int64_t i = 0; i < count; ++i) {
    errors.guard([&] {
      auto& [shared, touched] = scratch[static_cast<std::size_t>(omp_get_thread_num())];
      const CommunityId x = static_cast<CommunityId>(i);
      for (const NodeId v : from[x]) {
        for (const CommunityId y : to_by_node[v]) {
          if (shared[y]++ == 0) touched.push_back(y);
        }
      }
      const std::uint64_t x_size = from.size_of(x);
      BestMatch match{entropy.of_community(x_size), 0.0, kNoMatch};
      for (const CommunityId y : touched) {
        const std::uint64_t y_size = to.size_of(y), o = shared[y];
        match.conditional_entropy = std::min(match.conditional_entropy, entropy.conditional(x_size, y_size, o));
        const double f1 = 2.0 * double(o) / double(x_size + y_size);
        if (f1 > match.f1 || (f1 == match.f1 && y < match.f1_match)) {
          match.f1 = f1;
          match.f1_match = y;
        }
        shared[y] = 0;
      }
      touched.clear();
      best[i] = match;
    });
  }
  errors.rethrow();
  return best;
}

double total_entropy(const Cover& cover, const Entropy& entropy) {
  double total = 0;
  for (CommunityId c = 0; c < cover.community_count(); ++c) total += entropy.of_community(cover.size_of(c));
  return total;
}

// The mean over `cover` of H(X|best)/H_X, a community of every node counting
// 1; 1 for a cover without communities, which tells nothing.
double mean_normalised_conditional(const Cover& cover, const std::vector<BestMatch>& best, const Entropy& entropy,
                                   std::uint64_t node_count) {
  if (best.empty()) return 1.0;
  double sum = 0;
  for (CommunityId c = 0; c < cover.community_count(); ++c) {
    const std::uint64_t size = cover.size_of(c);
    sum += size == node_count ? 1.0 : best[c].conditional_entropy / entropy.of_community(size);
  }
  return sum / double(best.size());
}

double mean_f1(const std::vector<BestMatch>& best) {
  if (best.empty()) return 0.0;
  double sum = 0;
  for (const BestMatch& match : best) sum += match.f1;
  return sum / double(best.size());
}

struct Matches {
  std::vector<BestMatch> of_first;   // each community of the first cover, matched in the second
  std::vector<BestMatch> of_second;  // and the other way
};

Matches match_both_ways(const CoverPair& pair, const Entropy& entropy) {
  const std::size_t n = pair.node_count();
  Matches matches;
  matches.of_first = best_matches(pair.first, pair.second, memberships_of(pair.second, n), entropy);
  matches.of_second = best_matches(pair.second, pair.first, memberships_of(pair.first, n), entropy);
  return matches;
}

NmiFigures nmi_from(const CoverPair& pair, const Matches& matches, const Entropy& entropy) {
  const double first_total = total_entropy(pair.first, entropy);
  const double second_total = total_entropy(pair.second, entropy);
  double lost = 0;  // D: what each cover leaves unexplained of the other
  for (const BestMatch& match : matches.of_second) lost += match.conditional_entropy;
  for (const BestMatch& match : matches.of_first) lost += match.conditional_entropy;
  const double mutual = 0.5 * (first_total + second_total - lost);
  NmiFigures nmi;
  // A cover without entropy (no community, or one of every node) tells
  // nothing, so nothing agrees with it.
  const double larger = std::max(first_total, second_total);
  if (larger > 0) {
    nmi.max = mutual / larger;
    nmi.sum = mutual / (0.5 * (first_total + second_total));
  }
  const std::uint64_t n = pair.node_count();
  nmi.lfk = 1.0 - 0.5 * (mean_normalised_conditional(pair.second, matches.of_second, entropy, n) +
                         mean_normalised_conditional(pair.first, matches.of_first, entropy, n));
  return nmi;
}

CoverCounts counts_of(const Cover& cover, std::size_t nodes) {
  return {cover.community_count(), nodes, cover.members.size()};
}

using Int128 = __int128;

// Pairs of nodes by how many communities hold both: in the first cover
// (first[j]), in the second (second[j]), and in both covers alike (alike[j]).
struct PairHistograms {
  std::vector<std::uint64_t> first, second, alike;
  std::uint64_t touched = 0;  // pairs held together by either cover

  void add(const PairHistograms& other) {
    for (std::size_t j = 0; j < first.size(); ++j) first[j] += other.first[j];
    for (std::size_t j = 0; j < second.size(); ++j) second[j] += other.second[j];
    for (std::size_t j = 0; j < alike.size(); ++j) alike[j] += other.alike[j];
    touched += other.touched;
  }
};

// Counts, for every node u, the communities that u shares with each later
// node v, in each cover; pairs that share none in either are never visited.
PairHistograms pair_histograms(const CoverPair& pair) {
  const std::size_t n = pair.node_count();
  const Memberships first_by_node = memberships_of(pair.first, n);
  const Memberships second_by_node = memberships_of(pair.second, n);
  const std::size_t first_most = first_by_node.most(), second_most = second_by_node.most();
  struct Scratch {
    PairHistograms histograms;
    std::vector<std::uint32_t> in_first, in_second;  // shared communities with each later node
    std::vector<NodeId> touched;
  };
  const PairHistograms empty{std::vector<std::uint64_t>(first_most + 1), std::vector<std::uint64_t>(second_most + 1),
                             std::vector<std::uint64_t>(std::min(first_most, second_most) + 1), 0};
  std::vector<Scratch> scratch(static_cast<std::size_t>(omp_get_max_threads()),
                               Scratch{empty, std::vector<std::uint32_t>(n, 0), std::vector<std::uint32_t>(n, 0), {}});
  const std::int64_t count = static_cast<std::int64_t>(n);
  ParallelErrors errors;
#pragma omp parallel for schedule(dynamic, 1024) num_threads(static_cast<int>(scratch.size()))
  for (std::int64_t i = 0; i < count; ++i) {
    errors.guard([&] {
      Scratch& s = scratch[static_cast<std::size_t>(omp_get_thread_num())];
      const NodeId u = static_cast<NodeId>(i);
      auto count_later = [&s, u](const Cover& cover, const Memberships& by_node, std::vector<std::uint32_t>& in) {
        for (const CommunityId c : by_node[u]) {
          const IdRange<NodeId> members = cover[c];
          for (const NodeId* v = std::upper_bound(members.begin(), members.end(), u); v != members.end(); ++v) {
            if (s.in_first[*v] == 0 && s.in_second[*v] == 0) s.touched.push_back(*v);
            ++in[*v];
          }
        }
      };
      count_later(pair.first, first_by_node, s.in_first);
      count_later(pair.second, second_by_node, s.in_second);
      for (const NodeId v : s.touched) {
        const std::uint32_t a = s.in_first[v], c = s.in_second[v];
        ++s.histograms.first[a];
        ++s.histograms.second[c];
        if (a == c) ++s.histograms.alike[a];
        s.in_first[v] = s.in_second[v] = 0;
      }
      s.histograms.touched += s.touched.size();
      s.touched.clear();
    });
  }
  errors.rethrow();
  PairHistograms total = empty;
  for (const Scratch& s : scratch) total.add(s.histograms);
  return total;
}

// Writes a real to 12 significant digits.
std::string twelve_digits(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.12g", value);
  return text;
}

}  // namespace

NmiFigures overlapping_nmi(const CoverPair& pair) {
  const Entropy entropy(pair.node_count());
  return nmi_from(pair, match_both_ways(pair, entropy), entropy);
}

// omega = (P·Σ alike_j − Σ first_j·second_j) / (P² − Σ first_j·second_j),
// in exact integers; the pairs no community holds in either cover (j = 0)
// are the rest of the P pairs.
double omega_index(const CoverPair& pair) {
  PairHistograms h = pair_histograms(pair);
  const std::uint64_t n = pair.node_count();
  const std::uint64_t pairs = n < 2 ? 0 : n * (n - 1) / 2;
  auto held_together = [](const std::vector<std::uint64_t>& histogram) {
    std::uint64_t sum = 0;
    for (std::size_t j = 1; j < histogram.size(); ++j) sum += histogram[j];
    return sum;
  };
  h.first[0] = pairs - held_together(h.first);
  h.second[0] = pairs - held_together(h.second);
  h.alike[0] = pairs - h.touched;
  Int128 alike = 0, expected = 0;
  for (std::size_t j = 0; j < h.alike.size(); ++j) {
    alike += h.alike[j];
    expected += Int128(h.first[j]) * Int128(h.second[j]);
  }
  const Int128 p = pairs;
  const Int128 numerator = p * alike - expected, denominator = p * p - expected;
  // Only covers that place every pair alike expect full agreement: they have it.
  if (denominator == 0) return 1.0;
  return double(static_cast<long double>(numerator) / static_cast<long double>(denominator));
}

Agreement compare_covers(const CoverPair& pair, const CompareOptions& options) {
  const Entropy entropy(pair.node_count());
  const Matches matches = match_both_ways(pair, entropy);
  Agreement agreement;
  const NmiFigures nmi = nmi_from(pair, matches, entropy);
  agreement.nmi_max = nmi.max;
  agreement.nmi_lfk = nmi.lfk;
  agreement.nmi_sum = nmi.sum;
  agreement.f1_first = mean_f1(matches.of_first);
  agreement.f1_second = mean_f1(matches.of_second);
  agreement.f1_mean = 0.5 * (agreement.f1_first + agreement.f1_second);
  if (options.omega) agreement.omega = omega_index(pair);
  agreement.first = counts_of(pair.first, pair.first_node_count);
  agreement.second = counts_of(pair.second, pair.second_node_count);
  agreement.nodes_both = pair.nodes_in_both();
  if (options.first_matches) {
    agreement.first_matches.reserve(matches.of_first.size());
    for (const BestMatch& match : matches.of_first) {
      agreement.first_matches.push_back({match.f1, match.f1_match == kNoMatch ? std::nullopt
                                                                              : std::optional(match.f1_match)});
    }
  }
  return agreement;
}

std::string AgreementFigure::written() const {
  return kind == Kind::count ? std::to_string(count) : twelve_digits(real);
}

std::vector<AgreementFigure> agreement_figure_list(const Agreement& a) {
  using Kind = AgreementFigure::Kind;
  auto real = [](const char* name, double value) { return AgreementFigure{name, Kind::real, value, 0}; };
  auto count = [](const char* name, std::uint64_t value) { return AgreementFigure{name, Kind::count, 0, value}; };
  std::vector<AgreementFigure> figures = {
      real("nmi_max", a.nmi_max),   real("nmi_lfk", a.nmi_lfk),     real("nmi_sum", a.nmi_sum),
      real("f1_first", a.f1_first), real("f1_second", a.f1_second), real("f1_mean", a.f1_mean),
  };
  if (a.omega) figures.push_back(real("omega", *a.omega));
  figures.insert(figures.end(), {
                                    count("communities_first", a.first.communities),
                                    count("communities_second", a.second.communities),
                                    count("nodes_first", a.first.nodes),
                                    count("nodes_second", a.second.nodes),
                                    count("nodes_both", a.nodes_both),
                                    real("mean_size_first", a.first.mean_size()),
                                    real("mean_size_second", a.second.mean_size()),
                                    real("mean_memberships_first", a.first.mean_memberships()),
                                    real("mean_memberships_second", a.second.mean_memberships()),
                                });
  return figures;
}

std::vector<std::pair<std::string, std::string>> agreement_figures(const Agreement& a) {
  std::vector<std::pair<std::string, std::string>> written;
  for (const AgreementFigure& figure : agreement_figure_list(a)) written.emplace_back(figure.name, figure.written());
  return written;
}
