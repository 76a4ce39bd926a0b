/*
 * Finds, for every membership of the finished communities, the coefficient its member holds for
 * the label that community came from. The search is binary over the node's run of final labels;
 * communities are spread over threads, each writing only its own members' slots of the output.
 */
#include "membership_coefficients.h"

#include <cstdint>

double final_coefficient(const Algorithm& alg, NodeId v, Label label) {
  // After the run the final labels are new_labels, each run ascending by label.
  const LabelTable& table = alg.new_labels;
  std::uint64_t low = table.begin(v), high = table.end(v);
  // Lower bound: low ends at the first entry whose label is not below `label`. Example: labels 2,
  // 5, 9 and label 5 give low at the 5; label 6 gives low at the 9, which does not match, so 0.0
  // results.
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (table.entries[middle].label < label) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == table.end(v) || table.entries[low].label != label) return 0.0;
  return table.entries[low].coefficient;
}

std::vector<double> membership_coefficients(const Algorithm& alg) {
  const CommunityMap& coms = alg.coms;
  std::vector<double> out(coms.membership_count());
  // A membership's slot is its member's distance from the first member of community 0, so members
  // are taken to lie in one array in community order.
  const NodeId* const first = coms.empty() ? nullptr : coms.members_begin(0);
#pragma omp parallel for schedule(dynamic, 64)
  for (std::int64_t c = 0; c < static_cast<std::int64_t>(coms.size()); ++c) {
    const auto i = static_cast<std::size_t>(c);
    for (const NodeId* m = coms.members_begin(i); m != coms.members_end(i); ++m) {
      out[static_cast<std::size_t>(m - first)] = final_coefficient(alg, *m, coms.source_label(i));
    }
  }
  return out;
}
