#include "label_numbers.h"

#include <utility>

// The labels in the tables are ranks among the labels once present, ascending
// with the labels they stand for. Renumbering the present labels 0, 1, ...
// keeps every comparison between labels, and so the results, as they were.
void LabelNumbers::renumber(const Tuning& tuning, LabelTable& labels, std::vector<Label>& present,
                            std::initializer_list<PagedVector<std::uint32_t>*> counts,
                            std::size_t numbers_per_label) {
  const std::size_t numbers = renumbered() ? label_of_rank_.size() : labels.node_count();
  // With no label left there is nothing to renumber (and an empty
  // translation would read as "labels stand for themselves").
  if (!tuning.renumber_labels || present.empty() || numbers < tuning.renumber_min_labels ||
      present.size() * numbers_per_label > numbers) {
    return;
  }
  std::vector<Label> new_rank(numbers, 0);
  std::vector<Label> stands_for(present.size());
  for (std::size_t i = 0; i < present.size(); ++i) {
    const Label r = present[i];
    new_rank[r] = static_cast<Label>(i);
    stands_for[i] = label_of(r);
  }
  labels.map_stored_labels([&](Label l) { return new_rank[l]; });
  for (std::size_t i = 0; i < present.size(); ++i) {
    const Label r = present[i];
    for (PagedVector<std::uint32_t>* by_label : counts) {
      const std::uint32_t count = (*by_label)[r];
      (*by_label)[r] = 0;
      (*by_label)[i] = count;  // i <= r, and slot i was read before
    }
    present[i] = static_cast<Label>(i);
  }
  // The counts need no slot past the numbers now in use: the room goes back.
  for (PagedVector<std::uint32_t>* by_label : counts) {
    PagedVector<std::uint32_t>(by_label->begin(), by_label->begin() + present.size()).swap(*by_label);
  }
  label_of_rank_ = std::move(stands_for);
}
