#include "mpi/distributed_communities.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mpi/collectives.h"

using collectives::exchange_lists;

namespace {

using Words = std::vector<std::uint32_t>;

// A record of a word stream: [label, node, count, count words...].
struct Record {
  Label label;
  NodeId node;
  std::uint64_t at;  // where its words start
  std::uint32_t count;
};

// The records of `words`, sorted by label, then node.
std::vector<Record> records_of(const Words& words) {
  std::vector<Record> records;
  for (std::uint64_t at = 0; at < words.size();) {
    const Record r{words[at], words[at + 1], at + 3, words[at + 2]};
    records.push_back(r);
    at += 3 + r.count;
  }
  std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    return a.label != b.label ? a.label < b.label : a.node < b.node;
  });
  return records;
}

// Per owned label present: its members, ascending, and the labels every
// member carries (itself among them), ascending.
struct OwnedLabels {
  std::vector<Label> labels;
  std::vector<std::uint64_t> member_begin{0};
  std::vector<NodeId> members;
  std::vector<std::uint64_t> super_begin{0};
  std::vector<Label> supers;

  std::size_t size() const { return labels.size(); }
  std::uint64_t member_count(std::size_t i) const { return member_begin[i + 1] - member_begin[i]; }
};

std::vector<Words> per_rank(const DistributedGraph& graph) { return std::vector<Words>(static_cast<std::size_t>(graph.ranks)); }

// A node's labels go once to each rank owning some of them, as a record
// [node, count, labels...]; a node with k labels would otherwise send k
// copies of its run (k^2 words), which for hubs carrying thousands of
// labels is most of the run's memory.
std::vector<Words> runs_by_owner(const DistributedGraph& graph, const LabelTable& table) {
  std::vector<Words> out = per_rank(graph);
  for (std::size_t i = 0; i < graph.offsets.size() - 1; ++i) {
    const NodeId v = graph.first_owned() + static_cast<NodeId>(i);
    const LabelEntry* const first = table.entries.data() + table.begin(static_cast<NodeId>(i));
    const std::uint32_t k = static_cast<std::uint32_t>(table.size(static_cast<NodeId>(i)));
    NodeId owner_end = 0;  // the end of the last owner's labels: they ascend
    for (const LabelEntry* e = first; e != first + k; ++e) {
      if (e->label < owner_end) continue;
      const int owner = graph.owner_of(e->label);
      owner_end = graph.owned_begin[static_cast<std::size_t>(owner) + 1];
      Words& to = out[static_cast<std::size_t>(owner)];
      to.insert(to.end(), {v, k});
      for (const LabelEntry* f = first; f != first + k; ++f) to.push_back(f->label);
    }
  }
  return out;
}

// Where each node's record [node, count, labels...] starts in `in`: the
// records of runs_by_owner as received, rank after rank, so in ascending
// node order.
std::vector<std::uint64_t> record_starts(const Words& in) {
  std::vector<std::uint64_t> starts;
  for (std::uint64_t at = 0; at < in.size(); at += 2 + in[at + 1]) starts.push_back(at);
  return starts;
}

// Narrows the ascending labels [s, s + size) to those also in [b, b_end),
// in place; returns how many stay.
std::size_t intersect_in_place(Label* s, std::size_t size, const Label* b, const Label* b_end) {
  Label* write = s;
  for (const Label *a = s, *a_end = s + size; a != a_end && b != b_end;) {
    if (*a < *b) {
      ++a;
    } else if (*b < *a) {
      ++b;
    } else {
      *write++ = *a++;
      ++b;
    }
  }
  return static_cast<std::size_t>(write - s);
}

// Every owned node tells each of its labels' owners which labels it
// carries. The owner lists each label's members by counting (4 bytes per
// member: first the index of its record, then its id) and walks the labels
// in order, narrowing each one's labels carried by all to those of each
// member in turn.
OwnedLabels gather_members(const DistributedGraph& graph, const LabelTable& table) {
  const Words in = exchange_lists(runs_by_owner(graph, table), graph.comm);
  const std::vector<std::uint64_t> starts = record_starts(in);
  const NodeId first = graph.first_owned(), end = graph.end_owned();
  auto for_each_owned = [&](std::uint64_t at, auto f) {
    for (std::uint64_t k = at + 2; k < at + 2 + in[at + 1]; ++k) {
      if (in[k] >= first && in[k] < end) f(in[k] - first);
    }
  };
  std::vector<std::uint64_t> begin(end - first + 1, 0);
  for (std::uint64_t at : starts) for_each_owned(at, [&](Label l) { ++begin[l + 1]; });
  for (std::size_t l = 1; l < begin.size(); ++l) begin[l] += begin[l - 1];
  OwnedLabels owned;
  owned.members.resize(begin.back());
  {
    std::vector<std::uint64_t> cursor(begin.begin(), begin.end() - 1);
    for (std::size_t r = 0; r < starts.size(); ++r) {
      for_each_owned(starts[r], [&](Label l) { owned.members[cursor[l]++] = static_cast<std::uint32_t>(r); });
    }
  }
  for (std::size_t l = 0; l + 1 < begin.size(); ++l) {
    if (begin[l] == begin[l + 1]) continue;
    owned.labels.push_back(first + static_cast<Label>(l));
    const std::uint64_t at = owned.supers.size();
    for (std::uint64_t m = begin[l]; m < begin[l + 1]; ++m) {
      const std::uint64_t record = starts[owned.members[m]];
      const Label* carried = in.data() + record + 2;
      const std::size_t count = in[record + 1];
      if (m == begin[l]) {
        owned.supers.insert(owned.supers.end(), carried, carried + count);
      } else {
        owned.supers.resize(at + intersect_in_place(owned.supers.data() + at, owned.supers.size() - at, carried,
                                                    carried + count));
      }
      owned.members[m] = in[record];
    }
    owned.member_begin.push_back(begin[l + 1]);
    owned.super_begin.push_back(owned.supers.size());
  }
  return owned;
}

// Per label of `owned`, whether its community stays: every other label its
// members all carry has the same members (as many, then) and is smaller.
// The member counts of those labels come from their owners.
std::vector<char> kept_labels(const DistributedGraph& graph, const OwnedLabels& owned) {
  std::vector<Words> asked = per_rank(graph);
  for (Label x : owned.supers) asked[static_cast<std::size_t>(graph.owner_of(x))].push_back(x);
  for (Words& to : asked) {
    std::sort(to.begin(), to.end());
    to.erase(std::unique(to.begin(), to.end()), to.end());
  }
  std::vector<std::uint64_t> from;
  const Words questions = exchange_lists(asked, graph.comm, &from);
  std::vector<Words> answers = per_rank(graph);
  for (std::size_t r = 0; r + 1 < from.size(); ++r) {
    for (std::uint64_t q = from[r]; q < from[r + 1]; ++q) {
      const auto it = std::lower_bound(owned.labels.begin(), owned.labels.end(), questions[q]);
      answers[r].push_back(static_cast<std::uint32_t>(owned.member_count(static_cast<std::size_t>(it - owned.labels.begin()))));
    }
  }
  std::vector<std::uint64_t> answer_from;
  const Words counts = exchange_lists(answers, graph.comm, &answer_from);
  auto count_of = [&](Label x) {
    const std::size_t r = static_cast<std::size_t>(graph.owner_of(x));
    const auto it = std::lower_bound(asked[r].begin(), asked[r].end(), x);
    return counts[answer_from[r] + static_cast<std::uint64_t>(it - asked[r].begin())];
  };
  std::vector<char> kept(owned.size(), 1);
  for (std::size_t i = 0; i < owned.size(); ++i) {
    const std::uint64_t size = owned.member_count(i);
    for (std::uint64_t s = owned.super_begin[i]; s < owned.super_begin[i + 1] && kept[i]; ++s) {
      const Label x = owned.supers[s];
      if (x != owned.labels[i] && (count_of(x) != size || x > owned.labels[i])) kept[i] = 0;
    }
  }
  return kept;
}

// Per owned node, its labels whose communities stay, ascending, in one
// array (node i's are labels[begin[i] .. begin[i + 1])): each kept
// community's owner tells its members' owners.
struct KeptByNode {
  std::vector<std::uint64_t> begin;
  std::vector<Label> labels;
};
KeptByNode kept_by_node(const DistributedGraph& graph, const OwnedLabels& owned, const std::vector<char>& kept) {
  std::vector<Words> out = per_rank(graph);
  for (std::size_t i = 0; i < owned.size(); ++i) {
    if (!kept[i]) continue;
    for (std::uint64_t m = owned.member_begin[i]; m < owned.member_begin[i + 1]; ++m) {
      Words& to = out[static_cast<std::size_t>(graph.owner_of(owned.members[m]))];
      to.insert(to.end(), {owned.members[m], owned.labels[i]});
    }
  }
  const Words in = exchange_lists(out, graph.comm);
  std::vector<Words>().swap(out);
  KeptByNode by_node;
  by_node.begin.assign(graph.offsets.size(), 0);
  for (std::size_t at = 0; at < in.size(); at += 2) ++by_node.begin[in[at] - graph.first_owned() + 1];
  for (std::size_t i = 1; i < by_node.begin.size(); ++i) by_node.begin[i] += by_node.begin[i - 1];
  std::vector<std::uint64_t> next(by_node.begin.begin(), by_node.begin.end() - 1);
  by_node.labels.resize(in.size() / 2);
  for (std::size_t at = 0; at < in.size(); at += 2) by_node.labels[next[in[at] - graph.first_owned()]++] = in[at + 1];
  for (std::size_t i = 0; i + 1 < by_node.begin.size(); ++i) {
    std::sort(by_node.labels.begin() + static_cast<std::ptrdiff_t>(by_node.begin[i]),
              by_node.labels.begin() + static_cast<std::ptrdiff_t>(by_node.begin[i + 1]));
  }
  return by_node;
}

// Runs this short are searched from their start: most runs hold a label or
// two, where a binary search costs more than it skips.
constexpr std::size_t kScannedRun = 8;

bool carries(const LabelTable& table, std::uint32_t local, Label l) {
  const LabelEntry* first = table.run(local);
  const LabelEntry* last = first + table.size(local);
  if (last - first <= static_cast<std::ptrdiff_t>(kScannedRun)) {
    while (first != last && first->label < l) ++first;
    return first != last && first->label == l;
  }
  const LabelEntry* hit = std::lower_bound(first, last, l, [](const LabelEntry& e, Label x) { return e.label < x; });
  return hit != last && hit->label == l;
}

// For each kept community of each owned node, the node's neighbours in the
// same community, in neighbour order, to the community's owner.
Words induced_neighbours(const DistributedGraph& graph, const GhostLayout& layout, const LabelTable& table,
                         const KeptByNode& kept) {
  std::vector<Words> out = per_rank(graph);
  for (std::size_t i = 0; i + 1 < kept.begin.size(); ++i) {
    for (std::uint64_t k = kept.begin[i]; k < kept.begin[i + 1]; ++k) {
      const Label l = kept.labels[k];
      Words& to = out[static_cast<std::size_t>(graph.owner_of(l))];
      to.insert(to.end(), {l, graph.first_owned() + static_cast<NodeId>(i), 0});
      const std::size_t count_at = to.size() - 1;
      for (std::uint64_t e = graph.offsets[i]; e < graph.offsets[i + 1]; ++e) {
        if (carries(table, layout.local_targets[e], l)) to.push_back(graph.targets[e]);
      }
      to[count_at] = static_cast<std::uint32_t>(to.size() - count_at - 1);
    }
  }
  return exchange_lists(out, graph.comm);
}

}  // namespace

namespace {

// A community's members (ascending) and the lists of members adjacent to
// each, as positions among the members, ascending.
struct InducedGraph {
  const NodeId* members = nullptr;
  std::size_t size = 0;
  std::vector<std::uint64_t> begin;
  std::vector<std::uint32_t> adjacent;
};

// Depth-first from `start` in preorder over ascending lists, with an explicit
// stack; appends the nodes reached after `start` and returns how many it
// marked, `start` included.
std::uint64_t walk_piece(const InducedGraph& g, std::uint32_t start, std::vector<char>& visited,
                         std::vector<std::uint32_t>& piece) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> stack{{start, g.begin[start]}};
  visited[start] = 1;
  std::uint64_t reached = 1;
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    while (next < g.begin[node + 1] && visited[g.adjacent[next]]) ++next;
    if (next == g.begin[node + 1]) {
      stack.pop_back();
      continue;
    }
    const std::uint32_t w = g.adjacent[next++];
    visited[w] = 1;
    piece.push_back(w);
    ++reached;
    stack.push_back({w, g.begin[w]});
  }
  return reached;
}

// The pieces of one community, each as positions among its members: none
// when it is connected.
std::vector<std::vector<std::uint32_t>> pieces_of(const InducedGraph& g) {
  std::vector<std::vector<std::uint32_t>> pieces;
  std::vector<char> visited(g.size, 0);
  for (std::uint32_t m = 0; m < g.size; ++m) {
    if (visited[m]) continue;
    std::vector<std::uint32_t> piece{m};
    if (walk_piece(g, m, visited, piece) == g.size) return {};
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// The induced graph of owned label i from its members' records, which come
// sorted by node and so in member order.
InducedGraph induced_graph(const OwnedLabels& owned, std::size_t i, const Words& words, const Record* records) {
  InducedGraph g;
  g.members = owned.members.data() + owned.member_begin[i];
  g.size = owned.member_count(i);
  g.begin.assign(1, 0);
  for (std::size_t m = 0; m < g.size; ++m) {
    const Record& r = records[m];
    for (std::uint32_t k = 0; k < r.count; ++k) {
      const NodeId w = words[r.at + k];
      g.adjacent.push_back(static_cast<std::uint32_t>(std::lower_bound(g.members, g.members + g.size, w) - g.members));
    }
    g.begin.push_back(g.adjacent.size());
  }
  return g;
}

}  // namespace

CommunityMap owned_communities(const DistributedGraph& graph, const GhostLayout& layout, const LabelTable& table) {
  const OwnedLabels owned = gather_members(graph, table);
  const std::vector<char> kept = kept_labels(graph, owned);
  const Words words = induced_neighbours(graph, layout, table, kept_by_node(graph, owned, kept));
  const std::vector<Record> records = records_of(words);
  CommunityMap connected;
  struct Piece {
    Label source;
    std::vector<NodeId> members;
  };
  std::vector<Piece> pieces;
  std::size_t at = 0;
  for (std::size_t i = 0; i < owned.size(); ++i) {
    if (!kept[i]) continue;
    const InducedGraph g = induced_graph(owned, i, words, records.data() + at);
    at += g.size;
    const std::vector<std::vector<std::uint32_t>> split = pieces_of(g);
    if (split.empty()) connected.add(owned.labels[i], g.members, g.members + g.size);
    for (const std::vector<std::uint32_t>& piece : split) {
      pieces.push_back({owned.labels[i], {}});
      for (std::uint32_t m : piece) pieces.back().members.push_back(g.members[m]);
    }
  }
  // Pieces are numbered from node_count in label order, rank after rank.
  std::uint64_t mine = pieces.size(), before = 0;
  MPI_Exscan(&mine, &before, 1, MPI_UINT64_T, MPI_SUM, graph.comm);
  if (graph.rank == 0) before = 0;
  Label next = static_cast<Label>(graph.node_count + before);
  for (const Piece& piece : pieces) connected.add(next++, piece.source, piece.members.begin(), piece.members.end());
  return connected;
}
