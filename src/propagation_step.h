// The propagation step of one node, in its four parts: sum the neighbours'
// labels, keep the strong ones, put them in label order, normalize. The plain
// pass and the fast pass both compute a node with these functions, so the
// rule lives here only; the passes differ in which nodes they compute and in
// how they fetch the neighbours' runs, never in what a node gets.
//
// The order that fixes the bits: sums run over the neighbours ascending and
// over each neighbour's labels ascending; the maximum and the drop test do
// not depend on order; the normalising total runs over the kept labels
// ascending.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bit_cast.h"
#include "graph_unweighted.h"
#include "label_table.h"
#include "local_sums.h"
#include "paged_vector.h"
#include "single_label_bound.h"
#include "smallest_kept_sum.h"
#include "types.h"

// Working memory of the step on one thread: a dense accumulator of sums
// indexed by label. A slot outside the node being computed holds -0.0, which
// no sum of coefficients can be (they are +0.0 or more), so the first
// addition to a slot both marks the label as met and, since c + -0.0 is c,
// gives the same sum as starting from zero.
struct StepScratch {
  PagedVector<double> sums;
  std::vector<Label> touched;    // the labels met (their slots in `local`), in order of first meeting
  std::vector<LabelEntry> kept;  // the labels kept, with their sums
  bool bound_drop_test = true;   // Tuning::bound_drop_test: compare with the smallest kept sum
  // Tuning::local_sums: a node of at most this many entries sums in `local`.
  bool local_sums = false;
  std::size_t local_max_entries = 0;
  LocalSums local;

  // Whether a node of `entries` neighbour entries sums in `local`, which is
  // then made ready for it.
  bool sum_locally(std::size_t entries) {
    if (!local_sums) return false;
    if (entries > local_max_entries) {
      make_dense();
      return false;
    }
    local.prepare(entries);
    return true;
  }

  // Labels fall below `labels`. Their number only shrinks during a run, and
  // the slots go back when it has fallen to half: each thread has its own.
  // With local sums on (set before) the array is made when a node first
  // sums in it: where every node sums locally it never is (8 bytes per label
  // number and thread at the peak). Whoever sums in it then calls
  // make_dense() first, as sum_locally() does when it declines.
  void ensure(std::size_t labels) {
    dense_labels = labels;
    if ((local_sums && sums.empty()) || sums.size() == labels) return;
    if (labels < sums.size() / 2) PagedVector<double>().swap(sums);
    sums.assign(labels, -0.0);
  }
  // Before the first sum in `sums`.
  void make_dense() {
    if (sums.size() != dense_labels) sums.assign(dense_labels, -0.0);
  }
  void release_if_larger_than(std::size_t bytes) {
    if (sums.size() * sizeof(double) > bytes) PagedVector<double>().swap(sums);
  }
  std::size_t dense_labels = 0;  // the size `sums` takes when it is made
};

// What the summing has found so far for one node.
struct NeighbourSums {
  std::size_t labels_met = 0;  // touched[0 .. labels_met)
  double maximum = 0.0;        // the largest sum
};

// Calls add(entry, running_maximum) for entries[0 .. count) in order, and
// leaves in found.maximum the largest of found.maximum and the maxima the adds
// kept. Sums only grow, so the largest partial sum is the largest final one.
// Two running maxima, for even and odd entries, halve the chain of
// comparisons that each entry would otherwise wait on; the largest is the same.
template <typename Add>
inline void add_with_two_maxima(const LabelEntry* entries, std::size_t count, NeighbourSums& found, Add& add) {
  double maximum = found.maximum, maximum_odd = 0.0;
  std::size_t j = 0;
  for (; j + 2 <= count; j += 2) {
    add(entries[j], maximum);
    add(entries[j + 1], maximum_odd);
  }
  if (j < count) add(entries[j], maximum);
  found.maximum = maximum_odd > maximum ? maximum_odd : maximum;
}

// Adds entries[0 .. count) in order to their labels' sums. Called once with
// all neighbours' runs one after another, or once per neighbour: the sums and
// the maximum come out the same. Neighbours' labels rarely repeat from one
// entry to the next, so the adding avoids data-dependent branches.
inline void sum_neighbour_labels(const LabelEntry* entries, std::size_t count, StepScratch& s,
                                 NeighbourSums& found) {
  double* const sums = s.sums.data();
  if (s.touched.size() < found.labels_met + count) s.touched.resize(found.labels_met + count);
  Label* const touched = s.touched.data();
  std::size_t met = found.labels_met;
  // The sign bit of the slot alone tells a first meeting.
  auto add = [&](const LabelEntry& entry, double& running_maximum) {
    const Label l = entry.label;
    const double before = sums[l];
    const double sum = entry.coefficient + before;
    sums[l] = sum;
    running_maximum = sum > running_maximum ? sum : running_maximum;
    touched[met] = l;
    met += bit_cast<std::uint64_t>(before) >> 63;
  };
  add_with_two_maxima(entries, count, found, add);
  found.labels_met = met;
}

// sum_neighbour_labels into s.local, made ready for at least the node's
// entries: touched records slots, not labels.
inline void sum_neighbour_labels_locally(const LabelEntry* entries, std::size_t count, StepScratch& s,
                                         NeighbourSums& found) {
  if (s.touched.size() < found.labels_met + count) s.touched.resize(found.labels_met + count);
  std::uint32_t* const touched = s.touched.data();
  std::size_t met = found.labels_met;
  auto add = [&](const LabelEntry& entry, double& running_maximum) {
    const Label l = entry.label;
    LocalSums::Slot& slot = s.local.find(l);
    slot.label = l;
    const double before = slot.sum;
    const double sum = entry.coefficient + before;
    slot.sum = sum;
    running_maximum = sum > running_maximum ? sum : running_maximum;
    touched[met] = s.local.index_of(slot);
    met += bit_cast<std::uint64_t>(before) >> 63;
  };
  add_with_two_maxima(entries, count, found, add);
  found.labels_met = met;
}

// The labels kept, in s.kept[0 .. count), and the largest sum below the
// maximum (0 when there is none), from which a node left with one label gets
// its bound.
struct KeptLabels {
  std::size_t count;
  double second;
};

// A label met and its sum, unpacked.
struct LabelSum {
  Label label;
  double sum;
};

// The drop test: keeps each label met whose sum s gives !(p > s / maximum),
// in the order met; take(j) gives the j-th label met with its sum and clears
// its slot.
template <class Take>
inline KeptLabels keep_strong_labels(double p, const NeighbourSums& found, StepScratch& s, Take take) {
  if (s.kept.size() < found.labels_met) s.kept.resize(found.labels_met);
  LabelEntry* const kept = s.kept.data();
  const double maximum = found.maximum;
  std::size_t kept_count = 0;
  double second = 0.0;
  // Instantiated once per form of the test, so the loop stays branch-free.
  auto keep_where = [&](auto passes) {
    for (std::size_t j = 0; j < found.labels_met; ++j) {
      const LabelSum met = take(j);
      const double sum = met.sum;
      kept[kept_count] = {met.label, sum};
      kept_count += passes(sum);
      second = std::max(second, zero_unless(sum < maximum, sum));
    }
  };
  double bound;
  if (s.bound_drop_test && smallest_kept_sum(p, maximum, bound)) {
    keep_where([bound](double sum) { return !(sum < bound); });
  } else {
    keep_where([p, maximum](double sum) { return !(p > sum / maximum); });
  }
  return {kept_count, second};
}

// The labels met and their sums, from the dense array or from s.local.
inline auto take_dense(StepScratch& s) {
  return [sums = s.sums.data(), touched = s.touched.data()](std::size_t j) {
    const Label l = touched[j];
    const LabelSum met{l, sums[l]};
    sums[l] = -0.0;
    return met;
  };
}
inline auto take_local(StepScratch& s) {
  return [slots = s.local.data(), touched = s.touched.data()](std::size_t j) {
    LocalSums::Slot& slot = slots[touched[j]];
    const LabelSum met{slot.label, slot.sum};
    slot = {LocalSums::kEmpty, -0.0};
    return met;
  };
}
inline KeptLabels keep_strong_labels(double p, const NeighbourSums& found, StepScratch& s) {
  return keep_strong_labels(p, found, s, take_dense(s));
}

// Usually one or two labels. Two are put in order without a branch, since
// which comes first is a coin toss; more by an insertion sort.
inline void order_by_label(LabelEntry* kept, std::size_t count) {
  if (count == 2) {
    const LabelEntry pair[2] = {kept[0], kept[1]};
    const bool swap = pair[0].label > pair[1].label;
    kept[0] = pair[swap];
    kept[1] = pair[!swap];
  }
  for (std::size_t j = 1; count > 2 && j < count; ++j) {
    const LabelEntry e = kept[j];
    std::size_t at = j;
    for (; at > 0 && kept[at - 1].label > e.label; --at) kept[at] = kept[at - 1];
    kept[at] = e;
  }
}

// Appends the kept labels, in label order, to `out`, each sum divided by
// their total.
template <class Entries>
inline void normalize(const LabelEntry* kept, std::size_t count, Entries& out) {
  double total = 0.0;
  for (std::size_t j = 0; j < count; ++j) total = kept[j].coefficient + total;
  for (std::size_t j = 0; j < count; ++j) out.push_back({kept[j].label, kept[j].coefficient / total});
}

// What a node's step gives besides its labels.
struct StepResult {
  std::size_t count;      // labels appended
  double maximum, second;  // the largest sum, and the largest below it
};

// The last three parts, once the sums are in (in s.local when `local`).
template <class Entries>
inline StepResult finish_step(double p, const NeighbourSums& found, StepScratch& s, Entries& out,
                              bool local = false) {
  const KeptLabels kept = local ? keep_strong_labels(p, found, s, take_local(s)) : keep_strong_labels(p, found, s);
  order_by_label(s.kept.data(), kept.count);
  normalize(s.kept.data(), kept.count, out);
  return {kept.count, found.maximum, kept.second};
}

// The step for a node whose neighbours' runs lie one after another in
// gathered[0 .. count), in neighbour order.
template <class Entries>
inline StepResult step_on_gathered(const LabelEntry* gathered, std::size_t count, double p, StepScratch& s,
                                   Entries& out) {
  NeighbourSums found;
  if (s.sum_locally(count)) {
    sum_neighbour_labels_locally(gathered, count, s, found);
    return finish_step(p, found, s, out, true);
  }
  sum_neighbour_labels(gathered, count, s, found);
  return finish_step(p, found, s, out);
}

// The whole step for node v, plainly: each neighbour's run read where it
// lies in `labels`. Appends v's new labels to `out`.
template <class Entries>
inline StepResult step_node(const Adjacency& adj, const LabelTable& labels, NodeId v, double p, StepScratch& s,
                            Entries& out) {
  NeighbourSums found;
  for (const NodeId u : adj[v]) {
    sum_neighbour_labels(labels.entries.data() + labels.begin(u), labels.size(u), s, found);
  }
  return finish_step(p, found, s, out);
}
