// Seeded random edge lists for the benchmarks, written to stdout or a file.
// "uniform" joins random pairs of nodes; "planted" draws most edges inside
// overlapping groups (each node in 1-3 groups of 20-200 members) and the rest
// across the whole graph; "powerlaw" draws both ends of every edge in
// proportion to weights that fall off as a power of a node's rank, so that
// degrees are heavy-tailed (hubs, and many nodes of degree 1); "web" grows the
// graph by copying, as crawls grow, which makes hubs with many leaves and many
// nodes with the same neighbours; "hubs" joins a few heavy hubs to leaves of
// their own, to each other and to planted groups. Output depends only on the
// options: the generator uses its own PRNG, never the standard library's
// distributions.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "splitmix.h"

namespace {

struct Options {
  std::uint64_t edges = 1000000;
  std::uint64_t nodes = 0;  // 0: edges / 10
  bool string_names = false;
  bool comma = false;
  std::uint64_t seed = 1;
  bool planted = false;
  bool powerlaw = false;
  bool web = false;
  bool hubs = false;
  double copy = 0.52;       // web: share of nodes that copy an earlier node's links whole
  double prefer = 0.4;      // web: share of an original node's links copied from its prototype
  double web_leaves = 0;    // web: share of nodes with one link (to the site's first node, mostly)
  double local = 0.8;       // web: share of draws made within the node's own site
  std::uint64_t site_size = 300;  // web: the mean nodes of a site
  std::uint64_t hub_count = 3000;      // hubs: the number of hubs
  std::uint64_t hub_degree = 10000;    // hubs: the links of each hub
  double hub_mesh = 0.1;    // hubs: share of a hub's links to other hubs
  double hub_leaves = 0.8;  // hubs: share of the rest to leaves of its own (the others to group nodes)
  double exponent = 2.1;        // powerlaw: the degree exponent, above 2
  std::uint64_t max_degree = 0;  // powerlaw: the expected largest degree; 0: the square root of 2 * edges
  double noise = 0.1;      // planted: share of edges drawn across the whole graph
  double repeat = 0.01;    // share of edges that repeat an earlier one, reversed
  std::string out;         // empty: stdout
};

[[noreturn]] void usage(const char* why) {
  if (why) std::fprintf(stderr, "gen_edges: %s\n", why);
  std::fprintf(stderr,
               "usage: gen_edges [--edges N] [--nodes M] [--names numeric|string]\n"
               "                 [--mode blank|comma] [--seed S] [--family uniform|planted|powerlaw|web|hubs]\n"
               "                 [--noise F] [--repeat F] [--exponent G] [--max-degree K]\n"
               "                 [--copy F] [--prefer F] [--local F] [--site-size S] [--leaves F]\n"
               "                 [--hubs H] [--hub-degree K] [--hub-mesh F] [--hub-leaves F] [--out FILE]\n");
  std::exit(2);
}

std::uint64_t parse_count(const char* text) {
  // Accept 1e7 style as well as plain integers.
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(value >= 0) || value > 1e15) usage("bad number");
  return static_cast<std::uint64_t>(value + 0.5);
}

double parse_fraction(const char* text) {
  char* end = nullptr;
  double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= 0 && value <= 1)) usage("bad fraction");
  return value;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    std::string key = argv[i];
    if (i + 1 >= argc) usage("missing value");
    const char* value = argv[i + 1];
    if (key == "--edges") o.edges = parse_count(value);
    else if (key == "--nodes") o.nodes = parse_count(value);
    else if (key == "--seed") o.seed = parse_count(value);
    else if (key == "--noise") o.noise = parse_fraction(value);
    else if (key == "--repeat") o.repeat = parse_fraction(value);
    else if (key == "--out") o.out = value;
    else if (key == "--max-degree") o.max_degree = parse_count(value);
    else if (key == "--copy") o.copy = parse_fraction(value);
    else if (key == "--prefer") o.prefer = parse_fraction(value);
    else if (key == "--local") o.local = parse_fraction(value);
    else if (key == "--leaves") o.web_leaves = parse_fraction(value);
    else if (key == "--site-size") o.site_size = parse_count(value);
    else if (key == "--hubs") o.hub_count = parse_count(value);
    else if (key == "--hub-degree") o.hub_degree = parse_count(value);
    else if (key == "--hub-mesh") o.hub_mesh = parse_fraction(value);
    else if (key == "--hub-leaves") o.hub_leaves = parse_fraction(value);
    else if (key == "--exponent") {
      char* end = nullptr;
      o.exponent = std::strtod(value, &end);
      if (end == value || *end != '\0' || !(o.exponent > 2 && o.exponent < 10)) usage("--exponent takes a number in (2, 10)");
    }
    else if (key == "--names") {
      if (std::strcmp(value, "numeric") == 0) o.string_names = false;
      else if (std::strcmp(value, "string") == 0) o.string_names = true;
      else usage("--names takes numeric or string");
    } else if (key == "--mode") {
      if (std::strcmp(value, "blank") == 0) o.comma = false;
      else if (std::strcmp(value, "comma") == 0) o.comma = true;
      else usage("--mode takes blank or comma");
    } else if (key == "--family") {
      o.planted = std::strcmp(value, "planted") == 0;
      o.powerlaw = std::strcmp(value, "powerlaw") == 0;
      o.web = std::strcmp(value, "web") == 0;
      o.hubs = std::strcmp(value, "hubs") == 0;
      if (!o.planted && !o.powerlaw && !o.web && !o.hubs && std::strcmp(value, "uniform") != 0)
        usage("--family takes uniform, planted, powerlaw, web or hubs");
    } else {
      usage("unknown option");
    }
  }
  if (o.nodes == 0) o.nodes = std::max<std::uint64_t>(o.edges / 10, 2);
  o.planted = o.planted || o.hubs;  // the hubs family's groups are the planted ones
  if (o.nodes < 2) usage("need at least two nodes");
  if (o.nodes > 0xFFFFFFFFull) usage("too many nodes");
  return o;
}

// Buffered writer: one fwrite per megabyte keeps 10^7 lines fast.
class Output {
 public:
  explicit Output(std::FILE* file) : file_(file) { buffer_.resize(1 << 20); }
  ~Output() { flush(); }
  char* reserve(std::size_t n) {
    if (used_ + n > buffer_.size()) flush();
    return buffer_.data() + used_;
  }
  void commit(std::size_t n) { used_ += n; }
  void flush() {
    if (used_ && std::fwrite(buffer_.data(), 1, used_, file_) != used_) {
      std::perror("gen_edges: write");
      std::exit(1);
    }
    used_ = 0;
  }

 private:
  std::FILE* file_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

std::size_t write_decimal(char* out, std::uint64_t value) {
  char tmp[20];
  std::size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  for (std::size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

// A bijection on 32-bit values, so string names look random yet stay distinct.
std::uint32_t scramble(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// String names: a prefix ending in a non-hex character, then the scrambled id
// in hex, zero-padded to a varying width. The value after the prefix decides
// the id, so names never collide whatever the padding.
std::size_t write_string_name(char* out, std::uint32_t id) {
  static const char* const kPrefixes[] = {"user_", "u-", "account.", "n_", "member_profile_"};
  std::uint32_t s = scramble(id);
  std::uint32_t h = scramble(s ^ 0xA5A5A5A5u);
  const char* prefix = kPrefixes[h % 5];
  std::size_t n = std::strlen(prefix);
  std::memcpy(out, prefix, n);
  char hex[8];
  std::size_t digits = 0;
  do {
    hex[digits++] = "0123456789abcdef"[s & 15];
    s >>= 4;
  } while (s);
  std::size_t width = std::max<std::size_t>(digits, 1 + (h >> 8) % 12);
  for (std::size_t i = digits; i < width; ++i) out[n++] = '0';
  for (std::size_t i = 0; i < digits; ++i) out[n++] = hex[digits - 1 - i];
  return n;
}

class EdgeWriter {
 public:
  EdgeWriter(Output& out, const Options& o) : out_(out), string_names_(o.string_names), sep_(o.comma ? ',' : ' ') {}
  void edge(std::uint32_t a, std::uint32_t b) {
    char* p = out_.reserve(80);
    std::size_t n = name(p, a);
    p[n++] = sep_;
    n += name(p + n, b);
    p[n++] = '\n';
    out_.commit(n);
  }

 private:
  std::size_t name(char* p, std::uint32_t id) const {
    return string_names_ ? write_string_name(p, id) : write_decimal(p, id);
  }
  Output& out_;
  bool string_names_;
  char sep_;
};

// Overlapping groups: each node enters 1, 2 or 3 groups (60/30/10 %), the
// entries are shuffled and cut into runs of 20-200. A node drawn twice into one
// run is harmless: edge drawing just skips self pairs.
struct Groups {
  std::vector<std::uint32_t> slots;   // node of each membership entry
  std::vector<std::uint32_t> group_of_slot;
  std::vector<std::uint64_t> starts;  // group g holds slots[starts[g] .. starts[g+1])
};

Groups make_groups(std::uint32_t nodes, SplitMix64& rng) {
  Groups g;
  for (std::uint32_t v = 0; v < nodes; ++v) {
    std::uint64_t r = rng.below(10);
    int k = r < 6 ? 1 : r < 9 ? 2 : 3;
    for (int i = 0; i < k; ++i) g.slots.push_back(v);
  }
  for (std::size_t i = g.slots.size() - 1; i > 0; --i) std::swap(g.slots[i], g.slots[rng.below(i + 1)]);
  std::uint64_t lo = std::min<std::uint64_t>(20, nodes), hi = std::min<std::uint64_t>(200, nodes);
  g.starts.push_back(0);
  while (g.starts.back() < g.slots.size()) {
    std::uint64_t size = lo + rng.below(hi - lo + 1);
    std::uint64_t left = g.slots.size() - g.starts.back();
    // Fold a short tail into the last group rather than leave a tiny one.
    if (left < size + lo) size = left;
    g.starts.push_back(g.starts.back() + size);
  }
  g.group_of_slot.resize(g.slots.size());
  for (std::size_t k = 0; k + 1 < g.starts.size(); ++k)
    for (std::uint64_t s = g.starts[k]; s < g.starts[k + 1]; ++s) g.group_of_slot[s] = static_cast<std::uint32_t>(k);
  return g;
}

// Ends of edges drawn in proportion to the weights (r + shift)^(-1 / (exponent
// - 1)) of the nodes' ranks r = 0, 1, ..., which gives degrees a power-law
// tail of that exponent; the shift, found by bisection, caps the expected
// largest degree (the finite-size correction of the static model). Ranks are
// shuffled over the ids, so that hubs are not the first ids.
class PowerLawEnds {
 public:
  PowerLawEnds(std::uint64_t nodes, std::uint64_t edges, double exponent, std::uint64_t max_degree,
               SplitMix64& rng)
      : cumulative_(nodes), node_of_rank_(nodes) {
    const double alpha = 1.0 / (exponent - 1.0);
    const double target = max_degree ? static_cast<double>(max_degree) : std::sqrt(2.0 * static_cast<double>(edges));
    auto largest_degree = [&](double shift) {
      double total = 0.0;
      for (std::uint64_t r = 0; r < nodes; ++r) total += std::pow(static_cast<double>(r) + shift, -alpha);
      return 2.0 * static_cast<double>(edges) * std::pow(shift, -alpha) / total;
    };
    double lo = 1.0, hi = static_cast<double>(nodes);
    for (int step = 0; step < 40 && largest_degree(lo) > target; ++step) {
      const double mid = std::sqrt(lo * hi);
      (largest_degree(mid) > target ? lo : hi) = mid;
    }
    double total = 0.0;
    for (std::uint64_t r = 0; r < nodes; ++r) {
      total += std::pow(static_cast<double>(r) + lo, -alpha);
      cumulative_[r] = total;
    }
    for (std::uint64_t v = 0; v < nodes; ++v) node_of_rank_[v] = static_cast<std::uint32_t>(v);
    for (std::uint64_t i = nodes - 1; i > 0; --i) std::swap(node_of_rank_[i], node_of_rank_[rng.below(i + 1)]);
  }
  std::uint32_t draw(SplitMix64& rng) const {
    const double x = static_cast<double>(rng.next() >> 11) * 0x1p-53 * cumulative_.back();
    const std::size_t r = std::upper_bound(cumulative_.begin(), cumulative_.end(), x) - cumulative_.begin();
    return node_of_rank_[std::min(r, cumulative_.size() - 1)];
  }

 private:
  std::vector<double> cumulative_;
  std::vector<std::uint32_t> node_of_rank_;
};

// A uniform double in [0, 1).
double unit(SplitMix64& rng) { return static_cast<double>(rng.next() >> 11) * 0x1p-53; }

// Writes a line, and with the --repeat share the same edge reversed after it;
// counts the lines so that the growing families stop at --edges.
class LineCounter {
 public:
  LineCounter(EdgeWriter& writer, const Options& o)
      : writer_(writer), limit_(o.edges), repeat_ppm_(static_cast<std::uint32_t>(o.repeat * 1e6)) {}
  bool full() const { return lines_ >= limit_; }
  void edge(std::uint32_t a, std::uint32_t b, SplitMix64& rng) {
    if (full()) return;
    writer_.edge(a, b);
    ++lines_;
    if (!full() && rng.chance(repeat_ppm_)) {
      writer_.edge(b, a);
      ++lines_;
    }
  }

 private:
  EdgeWriter& writer_;
  std::uint64_t limit_;
  std::uint32_t repeat_ppm_;
  std::uint64_t lines_ = 0;
};

// The copying model of a crawl. Nodes arrive one by one in sites (a new site
// starts with probability 1 / --site-size), each linking to earlier nodes. A
// copier (the --copy share) takes the whole link list of an earlier node, as
// templated pages repeat their site's links. An original draws how many links
// it makes from a heavy tail (Pareto, shape 1.3, rounded up, mean --edges /
// --nodes) and takes each link, with probability --prefer, from the list of
// an earlier node, its prototype, else from an earlier original. Earlier
// nodes and originals are the site's own with probability --local; outside
// the site an original is drawn in proportion to the links it has, which
// makes the hubs. Only originals are ever linked to, so the copiers of one
// list stay twins. A --leaves share of nodes makes one link each, to the
// site's first node (which may be a copier) with probability --local, else
// to a node drawn in proportion to its links.
class WebGrowth {
 public:
  explicit WebGrowth(const Options& o)
      : copy_ppm_(static_cast<std::uint32_t>(o.copy * 1e6)),
        prefer_ppm_(static_cast<std::uint32_t>(o.prefer * 1e6)),
        local_ppm_(static_cast<std::uint32_t>(o.local * 1e6)),
        leaf_ppm_(static_cast<std::uint32_t>(o.web_leaves * 1e6)),
        new_site_ppm_(static_cast<std::uint32_t>(1e6 / std::max<double>(1.0, static_cast<double>(o.site_size)))),
        scale_(scale_for_mean(static_cast<double>(o.edges) / static_cast<double>(o.nodes))) {
    starts_.push_back(0);
  }

  void generate(SplitMix64& rng, LineCounter& lines) {
    while (!lines.full()) {
      if (starts_.size() > 0xFFFFFFFFull) usage("too many nodes");
      const auto v = static_cast<std::uint32_t>(starts_.size() - 1);
      const std::size_t first = targets_.size();
      if (v == 0 || rng.chance(new_site_ppm_)) {
        site_first_ = v;
        site_first_original_ = originals_.size();
      }
      if (v >= 2 && leaf_ppm_ > 0 && rng.chance(leaf_ppm_))
        targets_.push_back(site_first_ < v && rng.chance(local_ppm_) ? site_first_
                                                                     : targets_[rng.below(targets_.size())]);
      else if (v < 2 || !rng.chance(copy_ppm_) || !copy_a_list(v, rng))
        add_original(v, rng);
      for (std::size_t i = first; i < targets_.size(); ++i) lines.edge(v, targets_[i], rng);
      starts_.push_back(targets_.size());
    }
  }

 private:
  static constexpr double kShape = 1.3;
  static constexpr std::uint64_t kMostLinks = 5000;

  static std::uint64_t links_at(double scale, double quantile) {
    const double tail = scale * std::pow(1.0 - quantile, -1.0 / kShape);
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(std::min(tail, 1e9))), kMostLinks);
  }
  // The Pareto scale whose rounded, capped draws have the given mean, by
  // bisection over a fixed grid of quantiles.
  static double scale_for_mean(double mean) {
    auto mean_at = [](double scale) {
      constexpr int kSteps = 100000;
      double total = 0;
      for (int i = 0; i < kSteps; ++i) total += static_cast<double>(links_at(scale, (i + 0.5) / kSteps));
      return total / kSteps;
    };
    double lo = 1e-3, hi = mean;
    for (int step = 0; step < 40; ++step) {
      const double mid = 0.5 * (lo + hi);
      (mean_at(mid) < mean ? lo : hi) = mid;
    }
    return lo;
  }

  // Mostly one of the site's own earlier nodes, where the site has any.
  std::uint32_t earlier_node(std::uint32_t v, SplitMix64& rng) const {
    if (v > site_first_ && rng.chance(local_ppm_))
      return static_cast<std::uint32_t>(site_first_ + rng.below(v - site_first_));
    return static_cast<std::uint32_t>(rng.below(v));
  }
  std::uint32_t earlier_original(SplitMix64& rng) const {
    const std::size_t local = originals_.size() - site_first_original_;
    if (local > 0 && rng.chance(local_ppm_)) return originals_[site_first_original_ + rng.below(local)];
    // Across sites, links go to pages in proportion to the links they have.
    if (!targets_.empty()) return targets_[rng.below(targets_.size())];
    return originals_[rng.below(originals_.size())];
  }

  std::size_t list_size(std::uint32_t u) const { return static_cast<std::size_t>(starts_[u + 1] - starts_[u]); }

  bool copy_a_list(std::uint32_t v, SplitMix64& rng) {
    for (int tries = 0; tries < 16; ++tries) {
      const std::uint32_t u = earlier_node(v, rng);
      if (list_size(u) == 0) continue;
      for (std::uint64_t i = starts_[u]; i < starts_[u + 1]; ++i) targets_.push_back(targets_[i]);
      return true;
    }
    return false;
  }

  void add_original(std::uint32_t v, SplitMix64& rng) {
    const std::uint64_t wanted = std::min<std::uint64_t>(links_at(scale_, unit(rng)), originals_.size());
    const std::uint32_t prototype = v ? earlier_node(v, rng) : 0;
    const std::uint64_t stamp = v + 1;
    if (seen_.size() < v + 1) seen_.resize(2 * (v + 1), 0);
    for (std::uint64_t k = 0; k < wanted; ++k) {
      // A few tries for a target not yet in the list; a crowded list ends shorter.
      for (int tries = 0; tries < 8; ++tries) {
        std::uint32_t t;
        if (v > 0 && list_size(prototype) > 0 && rng.chance(prefer_ppm_))
          t = targets_[starts_[prototype] + rng.below(list_size(prototype))];
        else
          t = earlier_original(rng);
        if (seen_[t] == stamp) continue;
        seen_[t] = stamp;
        targets_.push_back(t);
        break;
      }
    }
    originals_.push_back(v);
  }

  std::uint32_t copy_ppm_, prefer_ppm_, local_ppm_, leaf_ppm_, new_site_ppm_;
  double scale_;
  std::uint32_t site_first_ = 0;            // the current site's first node
  std::size_t site_first_original_ = 0;     // and its first entry in originals_
  std::vector<std::uint64_t> starts_;   // node u links to targets_[starts_[u] .. starts_[u + 1])
  std::vector<std::uint32_t> targets_;
  std::vector<std::uint32_t> originals_;
  std::vector<std::uint64_t> seen_;     // per node, the last list it joined (its stamp)
};

// After the planted groups' edges: --hubs hubs, nodes M .. M+H-1 for M =
// --nodes, each joined to --hub-degree others: a --hub-mesh share of random
// other hubs, and of the rest a --hub-leaves share of leaves of its own (new
// nodes after the hubs, one edge each), the others random group nodes.
void write_hub_edges(const Options& o, SplitMix64& rng, EdgeWriter& writer) {
  const std::uint64_t first_hub = o.nodes, first_leaf = o.nodes + o.hub_count;
  const std::uint64_t leaves = static_cast<std::uint64_t>(
      static_cast<double>(o.hub_count * o.hub_degree) * (1.0 - o.hub_mesh) * o.hub_leaves * 1.01 + 1000);
  if (first_leaf + leaves > 0xFFFFFFFFull) usage("too many nodes");
  if (o.hub_count == 1 && o.hub_mesh > 0) usage("--hub-mesh needs two hubs");
  const auto mesh_ppm = static_cast<std::uint32_t>(o.hub_mesh * 1e6);
  const auto leaf_ppm = static_cast<std::uint32_t>(o.hub_leaves * 1e6);
  std::uint64_t next_leaf = first_leaf;
  for (std::uint64_t h = 0; h < o.hub_count; ++h) {
    const auto hub = static_cast<std::uint32_t>(first_hub + h);
    for (std::uint64_t k = 0; k < o.hub_degree; ++k) {
      std::uint64_t other;
      if (rng.chance(mesh_ppm)) {
        do other = first_hub + rng.below(o.hub_count);
        while (other == hub);
      } else if (rng.chance(leaf_ppm) && next_leaf < first_leaf + leaves) {
        other = next_leaf++;
      } else {
        other = rng.below(o.nodes);
      }
      writer.edge(hub, static_cast<std::uint32_t>(other));
    }
  }
}

void generate(const Options& o, std::FILE* file) {
  SplitMix64 rng{o.seed * 0x2545F4914F6CDD1Dull + 1};
  Output out(file);
  EdgeWriter writer(out, o);
  if (o.web) {
    LineCounter lines(writer, o);
    WebGrowth(o).generate(rng, lines);
    return;
  }
  const std::uint32_t nodes = static_cast<std::uint32_t>(o.nodes);
  const std::uint32_t repeat_ppm = static_cast<std::uint32_t>(o.repeat * 1e6);
  const std::uint32_t noise_ppm = static_cast<std::uint32_t>(o.noise * 1e6);
  Groups groups;
  if (o.planted) groups = make_groups(nodes, rng);
  std::vector<PowerLawEnds> powerlaw;
  if (o.powerlaw) powerlaw.emplace_back(nodes, o.edges, o.exponent, o.max_degree, rng);

  std::uint32_t last_a = 0, last_b = 1;
  for (std::uint64_t e = 0; e < o.edges; ++e) {
    if (e > 0 && rng.chance(repeat_ppm)) {
      writer.edge(last_b, last_a);  // a repeat in the other direction
      continue;
    }
    std::uint32_t a, b;
    if (o.planted && !rng.chance(noise_ppm)) {
      // A random membership entry picks groups in proportion to their size,
      // so a node's inside degree does not depend on its group's size.
      std::uint64_t s = rng.below(groups.slots.size());
      std::uint32_t k = groups.group_of_slot[s];
      std::uint64_t first = groups.starts[k], size = groups.starts[k + 1] - first;
      a = groups.slots[s];
      b = a;
      for (int tries = 0; b == a && tries < 16; ++tries) b = groups.slots[first + rng.below(size)];
      // A group whose entries are all one node: fall back to a noise edge.
      while (b == a) b = static_cast<std::uint32_t>(rng.below(nodes));
    } else if (o.powerlaw) {
      a = powerlaw[0].draw(rng);
      do b = powerlaw[0].draw(rng);
      while (b == a);
    } else {
      a = static_cast<std::uint32_t>(rng.below(nodes));
      do b = static_cast<std::uint32_t>(rng.below(nodes));
      while (b == a);
    }
    writer.edge(a, b);
    last_a = a;
    last_b = b;
  }
  if (o.hubs) write_hub_edges(o, rng, writer);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  std::FILE* file = stdout;
  if (!o.out.empty()) {
    file = std::fopen(o.out.c_str(), "wb");
    if (!file) {
      std::perror(o.out.c_str());
      return 1;
    }
  }
  generate(o, file);
  if (std::fflush(file) != 0 || (file != stdout && std::fclose(file) != 0)) {
    std::perror("gen_edges: write");
    return 1;
  }
  return 0;
}
