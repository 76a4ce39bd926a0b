// Bounded light runs; see light_runs.h, and tuning.h for what they rely on.
#include "light_runs.h"

#include <algorithm>
#include <cfloat>

#include "single_label_bound.h"

void LightRuns::begin_pass(const Tuning& tuning, double p, const LabelTable& labels, bool parallel) {
  // The seeded table's runs are as long as the most cores a node is in:
  // usually short, and then no thread needs the per-label marks.
  if (!known_) may_hold_long_runs_ = labels.longest_run() > tuning.long_run_min_entries;
  on_ = tuning.bound_light_runs && may_hold_long_runs_ && p > 0.0;
  long_run_ = tuning.long_run_min_entries;
  choose_by_cost_ = tuning.choose_by_cost;
  p_ = p;
  if (on_) find_largest_coefficients(labels, parallel);
}

void LightRuns::find_largest_coefficients(const LabelTable& labels, bool parallel) {
  const std::int64_t n = static_cast<std::int64_t>(labels.node_count());
  largest_coefficient_.resize(static_cast<std::size_t>(n));
#pragma omp parallel for schedule(dynamic, 4096) if (parallel)
  for (std::int64_t v = 0; v < n; ++v) {
    if (labels.size(static_cast<NodeId>(v)) <= long_run_) continue;
    double largest = 0.0;
    for (std::uint64_t e = labels.begin(static_cast<NodeId>(v)); e < labels.end(static_cast<NodeId>(v)); ++e) {
      const double coefficient = labels.entries[e].coefficient;  // a copy: entries are packed
      largest = coefficient > largest ? coefficient : largest;
    }
    largest_coefficient_[v] = float_at_least(largest);
  }
}

namespace {

// The runs of a node's neighbours i: short ones as gathered, long ones
// where they lie in the table.
struct NodeRuns {
  const LabelTable& labels;
  const GatheredNeighbours& node;
  std::size_t long_run;

  std::size_t size(std::size_t i) const { return labels.size(node.neighbour[i]); }
  bool is_long(std::size_t i) const { return size(i) > long_run; }
  const LabelEntry* of(std::size_t i) const {
    return is_long(i) ? labels.entries.data() + labels.begin(node.neighbour[i]) : node.gathered + node.starts[i];
  }
};

// The first entry of [from, end) whose label is not below l, found by steps
// that double from `from` and a search in the last one: a few probes when l
// is near, a logarithm of the distance when it is far.
const LabelEntry* seek_label(const LabelEntry* from, const LabelEntry* end, Label l) {
  const LabelEntry* lo = from;  // every entry before lo is below l
  const LabelEntry* hi = from;
  for (std::size_t step = 1; hi < end && hi->label < l; step *= 2) {
    lo = hi + 1;
    hi = static_cast<std::size_t>(end - lo) > step ? lo + step : end;
  }
  return std::lower_bound(lo, hi, l, [](const LabelEntry& e, Label x) { return e.label < x; });
}

// The candidates' sums, exactly, in neighbour order: a short run's entries
// of marked labels, and each candidate's entry of a long run, sought from
// where the last was found.
NeighbourSums sum_candidates(const NodeRuns& runs, StepScratch& s, const LightRunScratch& light) {
  NeighbourSums found;
  for (std::size_t i = runs.node.first; i < runs.node.last; ++i) {
    const LabelEntry* const run = runs.of(i);
    const std::size_t size = runs.size(i);
    if (!runs.is_long(i)) {
      for (std::size_t j = 0; j < size; ++j) {
        if (light.candidate_mark[run[j].label] == light.mark) sum_neighbour_labels(run + j, 1, s, found);
      }
      continue;
    }
    const LabelEntry* at = run;
    const LabelEntry* const run_end = run + size;
    for (const Label l : light.candidates) {
      at = seek_label(at, run_end, l);
      if (at == run_end) break;
      if (at->label == l) sum_neighbour_labels(at, 1, s, found);
    }
  }
  return found;
}

// Marks, and lists ascending, the labels met in the short runs whose ceiling
// reaches `cutoff`, clearing every slot; returns the highest ceiling of the
// others, or `light_bound` for the labels met in long runs only.
double select_candidates(const NeighbourSums& partial, double rounding, double light_bound, double cutoff,
                         StepScratch& s, LightRunScratch& light) {
  if (++light.mark == 0) {  // wrapped: the old marks could be mistaken for new ones
    std::fill(light.candidate_mark.begin(), light.candidate_mark.end(), 0);
    light.mark = 1;
  }
  light.candidates.clear();
  double highest_left_out = light_bound;
  for (std::size_t j = 0; j < partial.labels_met; ++j) {
    const Label l = s.touched[j];
    const double ceiling = s.sums[l] * (1.0 + rounding) + light_bound;
    s.sums[l] = -0.0;
    if (ceiling < cutoff) {
      highest_left_out = std::max(highest_left_out, ceiling);
    } else {
      light.candidate_mark[l] = light.mark;
      light.candidates.push_back(l);
    }
  }
  std::sort(light.candidates.begin(), light.candidates.end());
  return highest_left_out;
}

}  // namespace

StepResult LightRuns::step(const GatheredNeighbours& node, const LabelTable& labels, StepScratch& s,
                           LightRunScratch& light, RunArena& out) const {
  std::uint64_t long_entries = 0, short_entries = 0;
  for (std::size_t i = node.first; i < node.last; ++i) {
    const std::size_t size = labels.size(node.neighbour[i]);
    (size > long_run_ ? long_entries : short_entries) += size;
  }
  if (long_entries == 0) {
    const std::size_t from = node.starts[node.first], to = node.starts[node.last];
    return step_on_gathered(node.gathered + from, to - from, p_, s, out);
  }
  // Short runs are read twice, long ones searched: that pays when the long
  // runs hold more.
  const bool pays = !choose_by_cost_ || long_entries > short_entries;
  StepResult result;
  if (pays && bounded_step(node, labels, s, light, out, result)) return result;
  // Whole, in neighbour order.
  const NodeRuns runs{labels, node, long_run_};
  NeighbourSums found;
  const bool local = s.sum_locally(long_entries + short_entries);
  for (std::size_t i = node.first; i < node.last; ++i) {
    if (local) {
      sum_neighbour_labels_locally(runs.of(i), runs.size(i), s, found);
    } else {
      sum_neighbour_labels(runs.of(i), runs.size(i), s, found);
    }
  }
  return finish_step(p_, found, s, out, local);
}

// The short runs are summed first: their sums are at most the labels' final
// ones, and every label sums to at most its short-run sum plus the total of
// the long runs' largest coefficients. The largest short-run sum, less its
// rounding, is then a floor for the maximum; a label whose ceiling stays
// below min(p, 1) times that floor is dropped and is not the largest. The
// other labels, usually a few, are summed exactly, in neighbour order, the
// long runs contributing only to them; so the kept labels and their
// coefficients are the step's own. Returns false, with the scratch clean,
// when the bound does not single out labels. The second-largest sum it gives
// is an upper bound, which is all the single-label bounds need.
bool LightRuns::bounded_step(const GatheredNeighbours& node, const LabelTable& labels, StepScratch& s,
                             LightRunScratch& light, RunArena& out, StepResult& result) const {
  s.make_dense();  // the short runs are summed by label
  const NodeRuns runs{labels, node, long_run_};
  NeighbourSums partial;
  double light_total = 0.0;
  for (std::size_t i = node.first; i < node.last; ++i) {
    if (runs.is_long(i)) {
      light_total += largest_coefficient_[node.neighbour[i]];
    } else {
      sum_neighbour_labels(runs.of(i), runs.size(i), s, partial);
    }
  }
  // Sums of at most `degree` terms of one sign, in double: each is within
  // degree ulps of its real value, and the floats of the long runs' largest
  // coefficients are rounded up.
  const double degree = static_cast<double>(node.last - node.first);
  const double rounding = 1e-9 + 4.0 * degree * DBL_EPSILON;
  const double light_bound = light_total * (1.0 + rounding) + 1e-300;
  const double p_or_one = p_ < 1.0 ? p_ : 1.0;
  const double cutoff = p_or_one * partial.maximum * (1.0 - rounding) * (1.0 - rounding);
  if (partial.labels_met == 0 || !(light_bound < cutoff)) {
    for (std::size_t j = 0; j < partial.labels_met; ++j) s.sums[s.touched[j]] = -0.0;
    return false;
  }
  const double highest_left_out = select_candidates(partial, rounding, light_bound, cutoff, s, light);
  const NeighbourSums found = sum_candidates(runs, s, light);
  result = finish_step(p_, found, s, out);
  result.second = std::max(result.second, highest_left_out);
  return true;
}
