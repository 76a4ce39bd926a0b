// The propagation spread over the ranks: each rank computes its own nodes
// with the one-process step, reading ghost copies of the neighbours that
// other ranks own; the runs of boundary nodes that changed go to the ranks
// holding them as ghosts, label counts are summed at the label's owner (the
// owner of the node id the label is), and the stop decision is one
// reduction.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "label_table.h"
#include "mpi/distributed_graph.h"
#include "mpi/ghost_layout.h"
#include "propagation_step.h"

// A rough core membership: the member (owned by the receiving rank) and the
// core's key.
struct CoreMembership {
  NodeId member;
  Label key;
};

class DistributedRun {
 public:
  DistributedRun(const DistributedGraph& graph, double p, int threads);

  // The starting labels: each owned node's cores (`memberships`, any order)
  // and the core keys this rank owns; the other nodes get own labels.
  void seed(std::vector<CoreMembership> memberships, const std::vector<Label>& owned_keys);
  // One iteration and its convergence test; true when the run goes on.
  bool iterate();

  std::int64_t iteration_count() const { return iterations_; }
  // The owned nodes' labels of the last iteration, once iterate gave false.
  const LabelTable& final_labels() const { return fresh_; }
  // Once the loop is over: every ghost's copy made final too, so that
  // table() holds the final runs of the owned nodes and then the ghosts.
  void share_final_runs() { share_runs(false); }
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

  const DistributedGraph& graph_;
  GhostLayout layout_;
  double p_;
  int threads_;
  std::int64_t iterations_ = 0;
  LabelTable table_;  // owned runs, then ghost runs: what an iteration reads
  LabelTable fresh_;  // owned runs: what it wrote
  std::vector<StepScratch> scratch_;  // one per thread
  // Per local node, whether its run in table_ changed in the last sharing: a
  // node none of whose neighbours changed gets the run it got last time.
  std::vector<char> changed_;
  // Indexed by label - first_owned: the labels this rank owns.
  std::vector<std::uint32_t> label_counts_, min_counts_;
  std::vector<Label> present_;  // owned labels present in table_, ascending
  std::vector<std::uint64_t> bytes_per_iteration_;
};
