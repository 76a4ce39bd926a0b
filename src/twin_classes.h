// Nodes whose neighbour lists are equal ("twins"). The step reads only the
// neighbours' runs, in neighbour order, so twins get equal runs, bit for bit,
// from the first computed iteration on: one of them is computed and the
// others copy it. Twins are never adjacent (there are no self loops), so a
// copy never waits for its own class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graph_unweighted.h"
#include "types.h"

class TwinClasses {
 public:
  // A node of a class other than its smallest, and that smallest node, which
  // is computed for the class.
  struct Member {
    NodeId node;
    NodeId first;
  };

  // Groups the nodes of adj by a hash of their lists, then by comparing the
  // lists; nodes without neighbours are left alone. With choose_by_cost, too
  // few members to pay for the copies leave the classes empty.
  void build(const Adjacency& adj, bool choose_by_cost);
  void clear();
  bool built_for(const Adjacency& adj) const { return built_ && &adj == adj_; }
  // The nodes renumbered, node v becoming number[v]: the same classes, each
  // under its smallest number.
  void renumber(const std::vector<NodeId>& number);

  // Ascending by node.
  const std::vector<Member>& members() const { return members_; }
  // Per node, 1 for a member; null when there are none.
  const char* member_flags() const { return members_.empty() ? nullptr : is_member_.data(); }

 private:
  void add_run_of_equal_hashes(const Adjacency& adj, const std::uint64_t* keys, std::size_t count);

  const Adjacency* adj_ = nullptr;
  bool built_ = false;
  std::vector<Member> members_;
  std::vector<char> is_member_;
  std::vector<NodeId> firsts_;  // scratch: the classes of one run of equal hashes
};
