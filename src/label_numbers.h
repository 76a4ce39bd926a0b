// Label renumbering (see tuning.h): when few of the label numbers in use are
// still present, the tables carry dense ranks in label order instead, so the
// sums and counts indexed by label shrink to a dense block. Only the order
// of labels is ever used, so ranks keep every comparison as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "label_table.h"
#include "paged_vector.h"
#include "tuning.h"
#include "types.h"

class LabelNumbers {
 public:
  // Renumbers the labels of `labels` densely in label order when few of the
  // numbers in use are still present; `present` is ascending and holds the
  // labels present, each array of `counts` is indexed by label and 0 at any
  // other. All follow the new numbers, and the counts keep a slot per
  // number only.
  // `numbers_per_label` is the share of numbers in use per label present
  // from which it pays (Tuning::renumber_numbers_per_label between
  // iterations).
  void renumber(const Tuning& tuning, LabelTable& labels, std::vector<Label>& present,
                std::initializer_list<PagedVector<std::uint32_t>*> counts, std::size_t numbers_per_label);
  // The label a number of the tables stands for.
  Label label_of(Label number) const { return label_of_rank_.empty() ? number : label_of_rank_[number]; }
  // Whether the tables hold numbers other than labels, and how many numbers
  // there are then.
  bool renumbered() const { return !label_of_rank_.empty(); }
  std::size_t number_count() const { return label_of_rank_.size(); }
  // The tables hold labels again.
  void forget() { label_of_rank_.clear(); }

 private:
  // Per number in the tables, the label it stands for; empty while labels
  // stand for themselves.
  std::vector<Label> label_of_rank_;
};
