// The propagation spread over the ranks: each rank computes its own nodes
// with the one-process step, reading ghost copies of the neighbours that
// other ranks own; the runs of boundary nodes that changed go to the ranks
// holding them as ghosts, label counts are summed at the label's owner (the
// owner of the node id the label is), and the stop decision is one
// reduction. With Tuning::gather_runs the engine's pass computes the owned
// nodes on the rank's local view (distributed_pass.cc); without, the plain
// step does, every owned node whose neighbours changed.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "graph_unweighted.h"
#include "label_table.h"
#include "mpi/distributed_graph.h"
#include "mpi/ghost_layout.h"
#include "propagation_pass.h"
#include "propagation_step.h"
#include "tuning.h"

// A rough core membership: the member (owned by the receiving rank) and the
// core's key.
struct CoreMembership {
  NodeId member;
  Label key;
};

// A label and how its count changed.
struct LabelDelta {
  Label label;
  std::int32_t delta;
};

class DistributedRun {
 public:
  DistributedRun(const DistributedGraph& graph, double p, int threads, const Tuning& tuning = Tuning{});

  // The starting labels: each owned node's cores (`memberships`, any order)
  // and the core keys this rank owns; the other nodes get own labels.
  void seed(std::vector<CoreMembership> memberships, const std::vector<Label>& owned_keys);
  // One iteration and its convergence test; true when the run goes on.
  bool iterate();

  std::int64_t iteration_count() const { return iterations_; }
  // The owned nodes' labels of the last iteration, once iterate gave false.
  // Once the loop is over: every ghost's copy made final too, so that
  // table() holds the final runs of the owned nodes and then the ghosts.
  void share_final_runs();
  const LabelTable& table() const { return table_; }
  const GhostLayout& layout() const { return layout_; }
  // Per iteration, the bytes this rank sent to others.
  const std::vector<std::uint64_t>& bytes_per_iteration() const { return bytes_per_iteration_; }

 private:
  void own_labels_for(const std::vector<char>& in_core, const std::vector<Label>& owned_keys);
  void compute_owned();
  void count_owned_labels(std::vector<std::uint32_t>& counts) const;
  bool settled();
  void share_runs(bool all);
  // The engine's pass (distributed_pass.cc).
  void build_local_view();
  void lend_lists_to_pass(bool lend);
  void compute_by_pass();
  void mark_changed_owned();
  void count_by_deltas();
  void send_deltas_to_owners(std::vector<LabelDelta>& deltas);
  void share_changed_runs();
  // What the other ranks sent of the runs this rank holds as ghosts: per
  // ghost, its new run (null where it did not change) and its size.
  // A ghost may share the run of an earlier ghost from the same sender
  // (`same_as`, kOwnRun where not, empty where none does): its owner sent
  // one run for both.
  struct ReceivedRuns {
    std::vector<char> bytes;
    std::vector<const char*> run;
    std::vector<std::uint32_t> size;
    std::vector<std::uint32_t> same_as;
  };
  static constexpr std::uint32_t kOwnRun = UINT32_MAX;
  // Sends the runs in `source` of the owned nodes marked in changed_ to the
  // ranks holding them as ghosts.
  ReceivedRuns exchange_changed_runs(const LabelTable& source);
  void finish_ghosts(const ReceivedRuns& received);
  void follow_shared_ghosts(const ReceivedRuns& received);

  const DistributedGraph& graph_;
  GhostLayout layout_;
  double p_;
  int threads_;
  std::int64_t iterations_ = 0;
  Tuning tuning_;
  LabelTable table_;  // owned runs, then ghost runs: what an iteration reads
  LabelTable fresh_;  // the plain step's owned runs: what it wrote
  // The engine's pass: the local view (owned nodes' lists in local indices,
  // ghosts without lists), and the table the pass writes, owned runs and
  // then ghost runs as table_'s until the exchange replaces them.
  Adjacency local_adj_;
  LabelTable next_;
  PropagationPass pass_;
  std::vector<StepScratch> scratch_;  // one per thread
  // Per local node, whether its run in table_ changed in the last sharing: a
  // node none of whose neighbours changed gets the run it got last time.
  std::vector<char> changed_;
  // Per ghost, the ghost whose stored run its run in table_ is (itself, or
  // empty while no ghost shares one): owned twins' runs arrive once per
  // message, and the pass keeps them shared (set_shared_kept_runs).
  std::vector<std::uint32_t> ghost_root_;
  // Indexed by label - first_owned: the labels this rank owns.
  std::vector<std::uint32_t> label_counts_, min_counts_;
  std::vector<Label> present_;  // owned labels present in table_, ascending
  std::vector<std::uint64_t> bytes_per_iteration_;
};
