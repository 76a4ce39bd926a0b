/*
 * Parses community covers from text and compares two covers by brute force. literal_read_cover
 * splits lines into whitespace-separated fields, read either as one community per line or as a
 * node followed by its labels. literal_compare takes the union of both covers' nodes as the
 * universe, matches every community against every community of the other cover for the NMI and F1
 * figures, and visits every unordered node pair for Omega.
 */
#include "literal_compare.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Empty lines are kept so each index stays one below its line number; a final line without '\n' is
// kept, and '\r' is left for split_fields to drop as a separator.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  for (const char c : line) {
    if (is_separator(c)) {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

std::size_t common(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> both;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
  return both.size();
}

// Entropy terms scaled by the node count n: H(k) is n times h(k), and of(x) is n times the entropy
// of belonging to a community of x nodes; zero counts give 0 rather than log2(0). For n=4,
// of(2)=H(2)+H(2)=2+2=4.
struct Entropies {
  double n;
  double H(double k) const { return k == 0 ? 0.0 : -k * std::log2(k / n); }
  double h(double k) const { return k == 0 ? 0.0 : -(k / n) * std::log2(k / n); }
  double of(double x) const { return H(x) + H(n - x); }
};

// H(X|best Y in `others`), starting from H_X.
double best_conditional(const std::set<std::string>& X, const LiteralCover& others, const Entropies& e) {
  // Each candidate is capped at of(x), so the result never exceeds it; a Y sharing no node with X
  // is skipped.
  const double x = double(X.size());
  double best = e.of(x);
  for (const auto& Y : others) {
    const double y = double(Y.size()), o = double(common(X, Y));
    if (o == 0) continue;
    const double p00 = e.n - x - y + o, p10 = x - o, p01 = y - o, p11 = o;
    double conditional = e.of(x);
    // Y counts only when agreement outweighs disagreement; the joint entropy minus H(Y) is then
    // X's conditional entropy. Example n=4, X=Y={a,b}: p00=p11=2 and p01=p10=0, giving 4-4=0.
    if (e.h(p00) + e.h(p11) > e.h(p01) + e.h(p10)) {
      conditional = std::min(e.H(p00) + e.H(p10) + e.H(p01) + e.H(p11) - (e.H(y) + e.H(e.n - y)), e.of(x));
    }
    best = std::min(best, conditional);
  }
  return best;
}

double best_f1(const std::set<std::string>& X, const LiteralCover& others) {
  double best = 0;
  for (const auto& Y : others) best = std::max(best, 2.0 * double(common(X, Y)) / double(X.size() + Y.size()));
  return best;
}

std::int64_t holding_both(const LiteralCover& cover, const std::string& u, const std::string& v) {
  std::int64_t count = 0;
  for (const auto& community : cover) count += community.count(u) && community.count(v);
  return count;
}

std::set<std::string> nodes_of(const LiteralCover& cover) {
  std::set<std::string> nodes;
  for (const auto& community : cover) nodes.insert(community.begin(), community.end());
  return nodes;
}

}  // namespace

// Only a line holding a NUL byte fails; error_line is one-based and left untouched on success, and
// on failure the cover keeps what the earlier lines gave.
bool literal_read_cover(std::string_view text, CoverFormat format, LiteralCover& cover, std::uint64_t& error_line) {
  cover.clear();
  const std::vector<std::string> lines = split_lines(text);
  std::map<std::string, std::size_t> community_of_label;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find('\0') != std::string::npos) {
      error_line = i + 1;
      return false;
    }
    const std::vector<std::string> fields = split_fields(lines[i]);
    if (fields.empty()) continue;
    if (format == CoverFormat::c2n) {
      cover.emplace_back(fields.begin(), fields.end());
      continue;
    }
    // The first field names the node and each later field a label; a new label opens a community
    // at the next index, in order of first appearance, so a line with a node alone adds nothing.
    for (std::size_t f = 1; f < fields.size(); ++f) {
      if (!community_of_label.count(fields[f])) {
        community_of_label[fields[f]] = cover.size();
        cover.emplace_back();
      }
      cover[community_of_label[fields[f]]].insert(fields[0]);
    }
  }
  return true;
}

LiteralFigures literal_compare(const LiteralCover& first, const LiteralCover& second) {
  LiteralFigures f;
  const std::set<std::string> in_first = nodes_of(first), in_second = nodes_of(second);
  std::set<std::string> all = in_first;
  all.insert(in_second.begin(), in_second.end());
  const Entropies e{double(all.size())};

  double first_total = 0, second_total = 0, lost = 0, lfk_first = 0, lfk_second = 0;
  for (const auto& X : first) {
    first_total += e.of(double(X.size()));
    const double conditional = best_conditional(X, second, e);
    lost += conditional;
    // A community holding every node has of(x)=0, so it scores 1 directly instead of being
    // divided.
    lfk_first += X.size() == all.size() ? 1.0 : conditional / e.of(double(X.size()));
    f.f1_first += best_f1(X, second);
  }
  for (const auto& X : second) {
    second_total += e.of(double(X.size()));
    const double conditional = best_conditional(X, first, e);
    lost += conditional;
    lfk_second += X.size() == all.size() ? 1.0 : conditional / e.of(double(X.size()));
    f.f1_second += best_f1(X, first);
  }
  // If no community has positive entropy, both NMI figures stay 0.
  if (std::max(first_total, second_total) > 0) {
    f.nmi_max = 0.5 * (first_total + second_total - lost) / std::max(first_total, second_total);
    f.nmi_sum = (first_total + second_total - lost) / (first_total + second_total);
  }
  // An empty cover scores 1 here, the worst value, and 0 for F1 below.
  lfk_first = first.empty() ? 1.0 : lfk_first / double(first.size());
  lfk_second = second.empty() ? 1.0 : lfk_second / double(second.size());
  f.nmi_lfk = 1.0 - 0.5 * (lfk_first + lfk_second);
  f.f1_first = first.empty() ? 0.0 : f.f1_first / double(first.size());
  f.f1_second = second.empty() ? 0.0 : f.f1_second / double(second.size());
  f.f1_mean = 0.5 * (f.f1_first + f.f1_second);

  // Omega over every unordered pair of distinct nodes.
  std::map<std::int64_t, std::int64_t> by_first, by_second, alike;
  std::int64_t pairs = 0;
  for (auto u = all.begin(); u != all.end(); ++u) {
    for (auto v = std::next(u); v != all.end(); ++v) {
      const std::int64_t a = holding_both(first, *u, *v), c = holding_both(second, *u, *v);
      ++by_first[a];
      ++by_second[c];
      if (a == c) ++alike[a];
      ++pairs;
    }
  }
  std::int64_t agreeing = 0, expected = 0;
  for (const auto& [j, count] : alike) agreeing += count;
  for (const auto& [j, count] : by_first) expected += count * (by_second.count(j) ? by_second[j] : 0);
  // With P pairs, A agreeing pairs and E the sum of by_first[j]*by_second[j],
  // omega=(P*A-E)/(P*P-E). Nodes a,b,c with {a,b} in both covers give P=3, A=3, E=2*2+1*1=5, so
  // omega=(9-5)/(9-5)=1; fewer than two nodes make the denominator 0, scored 1.
  const std::int64_t denominator = pairs * pairs - expected;
  f.omega = denominator == 0 ? 1.0 : double(pairs * agreeing - expected) / double(denominator);

  f.communities_first = first.size();
  f.communities_second = second.size();
  f.nodes_first = in_first.size();
  f.nodes_second = in_second.size();
  f.nodes_both = in_first.size() + in_second.size() - all.size();
  for (const auto& X : first) f.memberships_first += X.size();
  for (const auto& X : second) f.memberships_second += X.size();
  return f;
}
