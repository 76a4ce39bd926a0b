// Splitting: each community whose members are not connected becomes one
// community per piece (splitDisconnectComs). Pieces are labelled in
// community order whatever the number of threads.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "parallel_errors.h"
#include "vanso_unweighted.h"

namespace {
struct Frame {
  NodeId node;
  std::uint64_t next;  // position in the node's neighbour list, or in the members
  bool by_members;     // the node's next neighbour is sought among the members
};
}  // namespace

// An explicit stack in place of recursion, so a piece as long as the graph
// cannot overflow the call stack; nodes are appended in the same preorder.
// The next node a walk visits from u is the smallest unvisited member
// adjacent to u after the last one it visited from u. A hub in a small
// community finds it faster among the members, each looked up in its
// neighbour list, than along that list: the same node either way.
std::uint64_t DFS(std::vector<std::uint32_t>& mark, std::uint32_t unvisited_member, const Graph* graph,
                  NodeId node, std::vector<NodeId>& piece, std::uint64_t stop_at, const WalkMembers& members) {
  static thread_local std::vector<Frame> stack;
  const Adjacency& adj = graph->adjacency;
  const std::uint32_t visited_member = unvisited_member + 1;
  auto frame_of = [&](NodeId u) -> Frame {
    const bool by_members = members.count > 0 && adj.degree(u) > members.degree_factor * members.count;
    return {u, by_members ? 0 : adj.offsets[u], by_members};
  };
  std::uint64_t reached = 1;
  mark[node] = visited_member;
  stack.clear();
  stack.push_back(frame_of(node));
  while (!stack.empty() && reached < stop_at) {
    Frame& top = stack.back();
    NodeId next = 0;
    bool found = false;
    if (top.by_members) {
      const NeighbourRange neighbours = adj[top.node];
      while (!found && top.next < members.count) {
        const NodeId w = members.first[top.next++];
        found = mark[w] == unvisited_member && std::binary_search(neighbours.begin(), neighbours.end(), w);
        next = w;
      }
    } else {
      const std::uint64_t end = adj.offsets[top.node + 1];
      while (!found && top.next < end) {
        const NodeId w = adj.targets[top.next++];
        found = mark[w] == unvisited_member;
        next = w;
      }
    }
    if (!found) {
      stack.pop_back();
      continue;
    }
    mark[next] = visited_member;
    piece.push_back(next);
    ++reached;
    stack.push_back(frame_of(next));  // invalidates `top`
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
void split_community(const CommunityMap& coms, std::size_t c, const Graph* graph, const Tuning& tuning,
                     SplitMarks& marks, std::vector<NodeId>& piece, SplitPieces& out) {
  std::vector<std::uint32_t>& mark = marks.marks();
  const std::uint32_t code = marks.next_community();
  const std::uint64_t size = coms.member_count(c);
  for (const NodeId* m = coms.members_begin(c); m != coms.members_end(c); ++m) mark[*m] = code;
  WalkMembers walk_members;
  if (tuning.walk_members_from_hubs) walk_members = {coms.members_begin(c), size, tuning.hub_degree_per_member};
  std::uint64_t unvisited = size;
  for (const NodeId* m = coms.members_begin(c); m != coms.members_end(c); ++m) {
    if (mark[*m] != code) continue;
    piece.assign(1, *m);
    // A walk that has reached every unvisited member cannot find more.
    const std::uint64_t reached = DFS(mark, code, graph, *m, piece, unvisited, walk_members);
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
  ParallelErrors errors;  // see PropagationPass::compute_blocks
#pragma omp parallel if (parallel)
  {
    std::optional<SplitMarks> marks;
    errors.guard([&] { marks.emplace(n); });
    std::vector<NodeId> piece;
#pragma omp for schedule(dynamic, 1)
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(chunk_count); ++k) {
      if (errors.failed()) continue;
      errors.guard([&] {
        const std::size_t first = static_cast<std::size_t>(k) * kCommunitiesPerChunk;
        const std::size_t last = std::min(coms.size(), first + kCommunitiesPerChunk);
        for (std::size_t c = first; c < last; ++c) split_community(coms, c, graph, tuning, *marks, piece, chunks[k]);
      });
    }
  }
  errors.rethrow();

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
    for (std::size_t k = 0; k < chunk.ends.size(); ++k) {
      const std::uint64_t end = chunk.ends[k];
      result.add(next_label++, coms.label(chunk.community[k]),
                 chunk.members.begin() + static_cast<std::ptrdiff_t>(begin),
                 chunk.members.begin() + static_cast<std::ptrdiff_t>(end));
      begin = end;
    }
  }
  coms = std::move(result);
}

