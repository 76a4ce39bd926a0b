// Community detection over one Graph: rough-core seeding, synchronous
// multi-label propagation with belonging coefficients, and the turning of the
// final labels into communities (contained ones removed, disconnected ones
// split). Results are exact: every walk, tie-break and floating-point
// operation follows one fixed order, whatever the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "community_map.h"
#include "graph_unweighted.h"
#include "label_table.h"
#include "paged_vector.h"
#include "progress.h"
#include "tuning.h"
#include "types.h"

// Working memory of one propagation thread: a dense accumulator of sums
// indexed by label. A slot outside the node being computed holds -0.0, which
// no sum of coefficients can be (they are +0.0 or more), so the first
// addition to a slot both marks the label as met and, since c + -0.0 is c,
// gives the same sum as starting from zero.
struct alignas(64) PropagationScratch {  // own cache lines: one per thread
  PagedVector<double> sums;
  std::vector<Label> touched;
  std::vector<LabelEntry> kept;  // labels with their sums
  std::vector<LabelEntry> gathered;  // the neighbours' entries, in summing order
  std::vector<std::size_t> starts;  // per entry of `ahead`, where its run begins in `gathered`
  std::vector<NodeId> stale_nodes;  // the stale nodes of the block being computed
  std::vector<NodeId> ahead;  // their neighbours, one after another, to gather and read ahead along
  std::vector<std::size_t> first_of;  // per stale node, where its neighbours begin in `ahead`
  float* pushed_moves = nullptr;  // where this thread pushes moves to, if it does

  void ensure(std::size_t labels) {
    if (sums.size() != labels) sums.assign(labels, -0.0);
  }
};

// Rough cores, ascending by key; each core's members ascending.
struct RoughCores {
  std::vector<Label> keys;
  std::vector<std::uint64_t> offsets{0};  // members of core i: members[offsets[i] .. offsets[i+1])
  std::vector<NodeId> members;

  std::size_t size() const { return keys.size(); }
  NeighbourRange members_of(std::size_t i) const {
    return {members.data() + offsets[i], members.data() + offsets[i + 1]};
  }
  void clear() {
    keys.clear();
    offsets.assign(1, 0);
    members.clear();
  }
};

class Algorithm {
 public:
  explicit Algorithm(Graph* graph);

  void setp(double value) { p = value; }

  // The whole run: initialise, propagate until the labels settle, report the
  // iteration count, then build, prune and split the communities into `coms`.
  void execute_vanso();

  void initvanso();
  // One propagation iteration over all nodes and its convergence test; true
  // when the run goes on (new_labels then became labels). execute_vanso is
  // initvanso, these iterations until false, then removeSubs and
  // splitDisconnectComs; benchmarks call the steps one by one.
  bool run_iteration();
  void roughcores(RoughCores& out);
  void propagate_vanso(NodeId v);  // one node's new labels, for tests; the run works in blocks
  void count();
  void removeSubs();
  void splitDisconnectComs();

  // Writes `coms` to `path` in the "n2c" or "c2n" layout. Returns false (after
  // reporting on stderr) when the file could not be opened or written.
  bool saveResult(std::string path, std::string type);

  CommunityMap coms;
  Graph* graph;
  LabelTable labels;
  LabelTable new_labels;
  // Per label, the number of nodes of new_labels carrying it (0: absent).
  PagedVector<std::uint32_t> label_counts;
  // Per label, the count the convergence test compares against (0: absent).
  PagedVector<std::uint32_t> min_counts;
  double p = 0.75;
  std::uint32_t min_core_degree = 3;
  RoughCores cores;

  std::int64_t iteration_count = 0;
  // How the engine goes about the steps; never what they give.
  Tuning tuning;
  std::ostream* report;  // where the iteration count is written; null for silence
  Progress* progress = nullptr;  // the status line, if any
  // Asked after each iteration that leaves the run unfinished; true ends the
  // run there, with `interrupted` set and `coms` empty.
  std::function<bool()> should_stop;
  bool interrupted = false;

  // The nodes the last iteration recomputed (the others kept their labels).
  std::uint64_t recomputed_nodes() const;

 private:
  struct BlockOutput;
  void forget_propagation_history(std::size_t n);
  void propagate_all();
  void find_stale_nodes(std::size_t first, std::size_t last, char* stale);
  void list_stale_neighbours(std::size_t first, std::size_t last, const char* stale, PropagationScratch& acc);
  void gather_stale_runs(std::size_t c0, std::size_t c1, PropagationScratch& acc);
  void propagate_block(std::size_t first, std::size_t last, PropagationScratch& acc, BlockOutput& block);
  void propagate_group(std::size_t c0, std::size_t c1, PropagationScratch& acc, BlockOutput& block);
  void join_block(std::size_t first, std::size_t last, const LabelEntry* computed);
  bool labels_settled();
  void list_present_labels();
  std::size_t rank_count() const;
  void number_present_labels();

  // Labels present in `labels`, ascending; the convergence test walks only these.
  std::vector<Label> present_labels_;
  // Per rank, the label it stands for; empty while labels stand for themselves.
  std::vector<Label> label_of_rank_;

  // Output of one block of nodes in a propagation iteration, kept between
  // iterations so their buffers are reused. Neighbouring blocks run on
  // different threads, so each has its own cache line.
  struct alignas(64) BlockOutput {
    std::vector<LabelEntry> entries;
    std::uint64_t changed_ends = 0;  // neighbour-list entries of its changed nodes
    std::uint64_t bounded_ends = 0;  // and of its nodes with a single-label bound
    std::uint64_t computed_nodes = 0;  // its stale nodes, which it recomputed
  };
  std::vector<BlockOutput> blocks_;
  std::vector<PropagationScratch> scratch_;  // one per thread
  // Per node: how far its coefficients moved in this iteration and in the one
  // before (see coefficient_move; 0 when its labels stayed the same bit for
  // bit, rounded up to float), which tells which nodes must be recomputed.
  PagedVector<float> move_;
  PagedVector<float> move_before_;
  // Per node, whether this iteration computes it (else it keeps its run).
  std::vector<char> stale_;
  // Per node whose labels are one label with coefficient 1.0 as last
  // computed: that label's sum and the largest other sum then, and how far
  // its neighbours have moved since; each rounded the safe way (see
  // float_at_least).
  struct SingleLabelBound {
    float top = -1.0f;  // below 0: no bound
    float second = 0.0f;
    float drift = 0.0f;
  };
  PagedVector<SingleLabelBound> bound_;
  bool every_node_stale_ = true;  // skip the staleness test in the next iteration
  // When few nodes change, each changed node adds its move to its
  // neighbours' sums as it is computed, in its thread's own array, and the
  // next iteration reads those sums rather than every neighbour's move. Two
  // generations: one is filled while the other is read (and zeroed).
  bool push_moves_ = false;    // the next iteration pushes its moves
  bool moves_pushed_ = false;  // the last iteration pushed its moves
  std::size_t push_generation_ = 0;  // the one being filled
  std::size_t push_threads_ = 0;     // arrays per generation
  PagedVector<float> pushed_[2];     // per generation, [thread * node_count + node]
  // Pushing needs an array per thread, so beyond this many threads the moves
  // are always read.
  static constexpr std::size_t kMaxPushThreads = 8;
  // Fixed for one propagation pass.
  struct PassSettings {
    bool can_settle = false;   // p allows keeping a single label by its bound
    bool prefetch = false;     // the graph is large enough to read ahead
    bool narrow = false;       // labels.narrow holds the offsets
    bool read_pushed = false;  // pushed_ holds the neighbours' moves, to be read
    bool push = false;         // changed nodes push their moves
  } pass_;
};

// Appends to `piece` the members reached from `node` (not `node` itself), in
// depth-first preorder over ascending neighbour lists, visiting only nodes
// whose mark is `unvisited_member` and setting their mark to
// `unvisited_member + 1`. Returns the number of nodes it marks visited, `node`
// included. Once `stop_at` nodes are marked the walk ends early: a caller that
// knows no more members are unvisited gets the same piece without the
// backtracking.
std::uint64_t DFS(std::vector<std::uint32_t>& mark, std::uint32_t unvisited_member, const Graph* graph,
                  NodeId node, std::vector<NodeId>& piece, std::uint64_t stop_at = UINT64_MAX);
