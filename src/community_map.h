// The community map: communities in ascending label order, each with its
// member node ids in stored order, and the final label it came from (its own
// label, or for a piece of a split community that community's label).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "types.h"

class CommunityMap {
 public:
  std::size_t size() const { return labels_.size(); }
  bool empty() const { return labels_.empty(); }
  Label label(std::size_t i) const { return labels_[i]; }
  Label source_label(std::size_t i) const { return sources_[i]; }
  const NodeId* members_begin(std::size_t i) const { return members_.data() + offsets_[i]; }
  const NodeId* members_end(std::size_t i) const { return members_.data() + offsets_[i + 1]; }
  std::size_t member_count(std::size_t i) const {
    return static_cast<std::size_t>(offsets_[i + 1] - offsets_[i]);
  }
  std::uint64_t membership_count() const { return members_.size(); }

  // Communities must be added in ascending label order.
  template <class It>
  void add(Label label, It first, It last) {
    add(label, label, first, last);
  }
  template <class It>
  void add(Label label, Label source, It first, It last) {
    labels_.push_back(label);
    sources_.push_back(source);
    members_.insert(members_.end(), first, last);
    offsets_.push_back(members_.size());
  }
  void clear() {
    labels_.clear();
    sources_.clear();
    offsets_.assign(1, 0);
    members_.clear();
  }

  std::map<Label, std::vector<NodeId>> as_map() const {
    std::map<Label, std::vector<NodeId>> out;
    for (std::size_t i = 0; i < size(); ++i) out[label(i)].assign(members_begin(i), members_end(i));
    return out;
  }

 private:
  std::vector<Label> labels_;
  std::vector<Label> sources_;
  std::vector<std::uint64_t> offsets_{0};
  std::vector<NodeId> members_;
};
