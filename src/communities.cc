// The steps after propagation: the final labels become communities, those
// contained in another are removed (removeSubs), those that are not connected
// are split into their pieces (splitDisconnectComs), and saveResult writes
// them. Member lists and labels keep the one order that defines the results,
// whatever the number of threads.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "failure.h"
#include "result_writer.h"
#include "vanso_unweighted.h"

// ----------------------------------------------------- communities and pruning

namespace {

// Per label l, the labels that every node carrying l also carries (l among
// them): a community is contained in another exactly when that list names
// another label. Each list is kept as a run in one buffer: it only ever
// shrinks, so intersections happen in place.
struct SuperLists {
  static constexpr std::uint64_t kUnseen = UINT64_MAX;
  std::vector<std::uint64_t> begin;  // kUnseen: no node carries the label
  std::vector<std::uint32_t> size;
  std::vector<Label> labels;
  std::vector<std::uint64_t> member_count;  // nodes carrying the label

  const Label* of(Label l) const { return labels.data() + begin[l]; }
  Label* of(Label l) { return labels.data() + begin[l]; }
};

SuperLists intersect_label_sets(const LabelTable& final_labels, std::size_t n) {
  SuperLists supers;
  supers.begin.assign(n, SuperLists::kUnseen);
  supers.size.assign(n, 0);
  supers.member_count.assign(n, 0);
  std::vector<Label> node_labels;
  for (std::size_t v = 0; v < n; ++v) {
    node_labels.clear();
    for (std::uint64_t e = final_labels.begin(static_cast<NodeId>(v));
         e < final_labels.end(static_cast<NodeId>(v)); ++e) {
      node_labels.push_back(final_labels.entries[e].label);
    }
    const Label* first = node_labels.data();
    const Label* last = first + node_labels.size();
    for (const Label* it = first; it != last; ++it) {
      const Label l = *it;
      ++supers.member_count[l];
      if (supers.begin[l] == SuperLists::kUnseen) {
        supers.begin[l] = supers.labels.size();
        supers.size[l] = static_cast<std::uint32_t>(last - first);
        supers.labels.insert(supers.labels.end(), first, last);
        continue;
      }
      Label* s = supers.of(l);
      const Label* s_end = s + supers.size[l];
      Label* write = s;
      for (const Label *a = s, *b = first; a != s_end && b != last;) {
        if (*a < *b) {
          ++a;
        } else if (*b < *a) {
          ++b;
        } else {
          *write++ = *a;
          ++a;
          ++b;
        }
      }
      supers.size[l] = static_cast<std::uint32_t>(write - s);
    }
  }
  return supers;
}

// In ascending label order, a community is dropped when its list names
// another label; a community with the same members as a dropped one is then
// no longer held against it.
std::vector<char> drop_contained(SuperLists& supers, std::size_t n) {
  std::vector<char> dropped(n, 0);
  for (std::size_t l = 0; l < n; ++l) {
    if (supers.begin[l] == SuperLists::kUnseen || supers.size[l] <= 1) continue;
    const Label* s = supers.of(static_cast<Label>(l));
    for (std::uint32_t i = 0; i < supers.size[l]; ++i) {
      const Label x = s[i];
      if (x == l) continue;
      Label* xs = supers.of(x);
      Label* xs_end = xs + supers.size[x];
      Label* hit = std::lower_bound(xs, xs_end, static_cast<Label>(l));
      if (hit != xs_end && *hit == l) {
        std::copy(hit + 1, xs_end, hit);
        --supers.size[x];
      }
    }
    dropped[l] = 1;
  }
  return dropped;
}

}  // namespace

void Algorithm::removeSubs() {
  coms.clear();
  const std::size_t n = graph->adjacency.size();
  const LabelTable& final_labels = new_labels;
  SuperLists supers = intersect_label_sets(final_labels, n);
  const std::vector<char> dropped = drop_contained(supers, n);

  // The surviving communities, members ascending by construction.
  std::vector<std::uint64_t> member_begin(n + 1, 0);
  for (std::size_t l = 0; l < n; ++l) {
    const bool kept = supers.begin[l] != SuperLists::kUnseen && !dropped[l];
    member_begin[l + 1] = member_begin[l] + (kept ? supers.member_count[l] : 0);
  }
  std::vector<NodeId> members(member_begin[n]);
  std::vector<std::uint64_t> cursor(member_begin.begin(), member_begin.end() - 1);
  for (std::size_t v = 0; v < n; ++v) {
    for (std::uint64_t e = final_labels.begin(static_cast<NodeId>(v));
         e < final_labels.end(static_cast<NodeId>(v)); ++e) {
      const Label l = final_labels.entries[e].label;
      if (!dropped[l]) members[cursor[l]++] = static_cast<NodeId>(v);
    }
  }
  for (std::size_t l = 0; l < n; ++l) {
    if (member_begin[l + 1] == member_begin[l]) continue;
    // Ranks ascend with the labels they stand for, so the map stays ascending.
    const Label label = pass_.label_of(static_cast<Label>(l));
    coms.add(label, members.begin() + member_begin[l], members.begin() + member_begin[l + 1]);
  }
}

// ------------------------------------------------------------------ splitting

namespace {
struct Frame {
  NodeId node;
  std::uint64_t next;  // position in the node's neighbour list
};
}  // namespace

// An explicit stack in place of recursion, so a piece as long as the graph
// cannot overflow the call stack; nodes are appended in the same preorder.
std::uint64_t DFS(std::vector<std::uint32_t>& mark, std::uint32_t unvisited_member, const Graph* graph,
                  NodeId node, std::vector<NodeId>& piece, std::uint64_t stop_at) {
  static thread_local std::vector<Frame> stack;
  const Adjacency& adj = graph->adjacency;
  const std::uint32_t visited_member = unvisited_member + 1;
  std::uint64_t reached = 1;
  mark[node] = visited_member;
  stack.clear();
  stack.push_back({node, adj.offsets[node]});
  while (!stack.empty() && reached < stop_at) {
    Frame& top = stack.back();
    const std::uint64_t end = adj.offsets[top.node + 1];
    bool descended = false;
    while (top.next < end) {
      const NodeId w = adj.targets[top.next++];
      if (mark[w] == unvisited_member) {
        mark[w] = visited_member;
        piece.push_back(w);
        ++reached;
        stack.push_back({w, adj.offsets[w]});  // invalidates `top`
        descended = true;
        break;
      }
    }
    if (!descended) stack.pop_back();
  }
  return reached;
}

namespace {

// One splitting thread's marks: per node, the code of the community it is
// working on (member, unvisited) or that code + 1 (member, visited); any other
// value means not a member. Each community gets fresh codes, so the marks are
// never cleared, except once the codes run out.
class SplitMarks {
 public:
  explicit SplitMarks(std::size_t n) : mark_(n, 0) {}
  std::vector<std::uint32_t>& marks() { return mark_; }
  std::uint32_t next_community() {
    if (last_ >= UINT32_MAX - 2) {
      std::fill(mark_.begin(), mark_.end(), 0);
      last_ = 0;
    }
    last_ += 2;
    return last_ - 1;
  }

 private:
  std::vector<std::uint32_t> mark_;
  std::uint32_t last_ = 0;
};

// The pieces found in one run of consecutive communities, in order.
struct SplitPieces {
  std::vector<std::size_t> community;  // per piece, the position of the community it came from
  std::vector<std::uint64_t> ends;     // per piece, where its members end in `members`
  std::vector<NodeId> members;
};

// Splits community c of `coms`, adding its pieces to `out` when it is not
// connected.
void split_community(const CommunityMap& coms, std::size_t c, const Graph* graph, SplitMarks& marks,
                     std::vector<NodeId>& piece, SplitPieces& out) {
  std::vector<std::uint32_t>& mark = marks.marks();
  const std::uint32_t code = marks.next_community();
  const std::uint64_t size = coms.member_count(c);
  for (const NodeId* m = coms.members_begin(c); m != coms.members_end(c); ++m) mark[*m] = code;
  std::uint64_t unvisited = size;
  for (const NodeId* m = coms.members_begin(c); m != coms.members_end(c); ++m) {
    if (mark[*m] != code) continue;
    piece.assign(1, *m);
    // A walk that has reached every unvisited member cannot find more.
    const std::uint64_t reached = DFS(mark, code, graph, *m, piece, unvisited);
    if (reached >= size) return;  // the first piece is the whole community
    unvisited -= reached;
    out.community.push_back(c);
    out.members.insert(out.members.end(), piece.begin(), piece.end());
    out.ends.push_back(out.members.size());
  }
}

constexpr std::size_t kCommunitiesPerChunk = 64;

}  // namespace

// Communities are split independently, so runs of them go to different
// threads, each with its own marks; the pieces are then labelled in community
// order.
void Algorithm::splitDisconnectComs() {
  const std::size_t n = graph->adjacency.size();
  const std::size_t chunk_count = (coms.size() + kCommunitiesPerChunk - 1) / kCommunitiesPerChunk;
  std::vector<SplitPieces> chunks(chunk_count);
  // Below a few chunks a second thread would only have to be woken.
  const bool parallel =
      tuning.threads && chunk_count >= 4 && coms.membership_count() >= tuning.split_min_members_for_threads;
#pragma omp parallel if (parallel)
  {
    SplitMarks marks(n);
    std::vector<NodeId> piece;
#pragma omp for schedule(dynamic, 1)
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(chunk_count); ++k) {
      const std::size_t first = static_cast<std::size_t>(k) * kCommunitiesPerChunk;
      const std::size_t last = std::min(coms.size(), first + kCommunitiesPerChunk);
      for (std::size_t c = first; c < last; ++c) split_community(coms, c, graph, marks, piece, chunks[k]);
    }
  }

  std::vector<char> disconnected(coms.size(), 0);
  bool any = false;
  for (const SplitPieces& chunk : chunks) {
    for (std::size_t c : chunk.community) disconnected[c] = 1;
    any = any || !chunk.community.empty();
  }
  if (!any) return;

  // Kept labels are below node_count and new ones from it, so appending the
  // pieces after the kept communities keeps the map ascending.
  CommunityMap result;
  for (std::size_t c = 0; c < coms.size(); ++c) {
    if (!disconnected[c]) result.add(coms.label(c), coms.members_begin(c), coms.members_end(c));
  }
  Label next_label = static_cast<Label>(n);
  for (const SplitPieces& chunk : chunks) {
    std::uint64_t begin = 0;
    for (const std::uint64_t end : chunk.ends) {
      result.add(next_label++, chunk.members.begin() + static_cast<std::ptrdiff_t>(begin),
                 chunk.members.begin() + static_cast<std::ptrdiff_t>(end));
      begin = end;
    }
  }
  coms = std::move(result);
}

// ---------------------------------------------------------------------- output

bool Algorithm::saveResult(std::string path, std::string type) {
  const WriteStatus status =
      write_result_file(path, type, coms, graph->id_to_name, graph->node_count);
  switch (status) {
    case WriteStatus::ok: return true;
    case WriteStatus::cannot_open: report_error_line("Cannot open file " + path + "."); break;
    case WriteStatus::cannot_write: report_error_line("Cannot write file " + path + "."); break;
    case WriteStatus::unknown_type:
      report_error_line("Please give the correct file type, c2n or n2c, please!");
      break;
  }
  return false;
}
