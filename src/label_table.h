// A label table: per node id, its labels in ascending order with their
// belonging coefficients. The runs lie in one entry array, and each node has
// a span (where its run begins, how long it is) rather than an offset to the
// next node's: nodes whose runs are equal bit for bit may share one stored
// run (twin classes do, see propagation_pass.h). A label and its coefficient
// share an entry, so reading a neighbour's labels touches one cache line
// rather than two. Entries are packed to 12 bytes: the table is read at
// random, so its size is what the caches see.
//
// Spans come in 64 bits or, while every entry index fits, in 32 (half the
// bytes the propagation step reads per neighbour); one form at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "paged_vector.h"
#include "types.h"

struct __attribute__((packed)) LabelEntry {
  Label label;
  double coefficient;
};

// A run's size is below the number of labels, which are node ids: 32 bits.
struct WideSpan {
  std::uint64_t begin;
  std::uint64_t size;
};
struct NarrowSpan {
  std::uint32_t begin;
  std::uint32_t size;
};

class LabelTable {
 public:
  std::size_t node_count() const { return nodes_; }
  // Entries stored; runs shared by several nodes count once.
  std::size_t entry_count() const { return entries.size(); }
  std::uint64_t begin(NodeId v) const { return narrow_ ? narrow[v].begin : wide[v].begin; }
  std::size_t size(NodeId v) const { return narrow_ ? narrow[v].size : static_cast<std::size_t>(wide[v].size); }
  std::uint64_t end(NodeId v) const { return begin(v) + size(v); }
  const LabelEntry* run(NodeId v) const { return entries.data() + begin(v); }

  std::uint64_t longest_run() const {
    std::uint64_t longest = 0;
    for (std::size_t v = 0; v < node_count(); ++v) longest = std::max<std::uint64_t>(longest, size(static_cast<NodeId>(v)));
    return longest;
  }

  // `nodes` empty runs, in 32-bit spans (set_run widens them if needed).
  void reset(std::size_t nodes) {
    nodes_ = nodes;
    narrow_ = true;
    PagedVector<WideSpan>().swap(wide);
    narrow.assign(nodes, NarrowSpan{0, 0});
    entries.clear();
    shares_runs_ = false;
  }
  void clear() { reset(0); }
  // Spans of `nodes` nodes in the form asked for, their values unset; the
  // other form's memory is given back.
  void allocate_spans(std::size_t nodes, bool narrow_form) {
    nodes_ = nodes;
    narrow_ = narrow_form;
    shares_runs_ = false;
    if (narrow_form) {
      PagedVector<WideSpan>().swap(wide);
      narrow.resize(nodes);
    } else {
      PagedVector<NarrowSpan>().swap(narrow);
      wide.resize(nodes);
    }
  }
  // v's run is entries[begin .. begin + size).
  void set_run(NodeId v, std::uint64_t begin, std::uint64_t size) {
    if (narrow_ && !fits_narrow(begin + size)) widen_offsets();
    if (narrow_) {
      narrow[v] = {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(size)};
    } else {
      wide[v] = {begin, size};
    }
  }
  // Sets v's run to the entries appended since the run of v - 1 ended, for
  // tables built in node order, one run after another.
  void end_run(NodeId v) {
    const std::uint64_t b = v == 0 ? 0 : end(v - 1);
    set_run(v, b, entries.size() - b);
  }

  // Entries the propagation step may read past the last run.
  static constexpr std::size_t kSpareEntries = 4;
  // Whether `entries` entries (and the spare ones) can be told in 32 bits.
  static bool fits_narrow(std::uint64_t entry_total) { return entry_total + kSpareEntries <= UINT32_MAX; }

  // The spans again in 32 bits when the entries allow it (else as they
  // are): the propagation step reads them for every neighbour, and half the
  // size keeps more of them in the caches.
  void narrow_offsets() {
    if (narrow_ || !fits_narrow(entries.size())) return;
    PagedVector<NarrowSpan> spans(nodes_);
    for (std::size_t v = 0; v < nodes_; ++v) {
      spans[v] = {static_cast<std::uint32_t>(wide[v].begin), static_cast<std::uint32_t>(wide[v].size)};
    }
    narrow.swap(spans);
    PagedVector<WideSpan>().swap(wide);
    narrow_ = true;
  }
  // The spans in 64 bits, whatever the entries.
  void widen_offsets() {
    if (!narrow_) return;
    PagedVector<WideSpan> spans(nodes_);
    for (std::size_t v = 0; v < nodes_; ++v) spans[v] = {narrow[v].begin, narrow[v].size};
    wide.swap(spans);
    PagedVector<NarrowSpan>().swap(narrow);
    narrow_ = false;
  }
  bool narrow_spans() const { return narrow_; }
  // Whether some nodes share a stored run. If not, every stored entry
  // belongs to one node, and a walk of `entries` sees each node's labels.
  bool shares_runs() const { return shares_runs_; }
  void set_shares_runs() { shares_runs_ = true; }

  // f(label) for every label of every node's run, in no particular order.
  template <class F>
  void for_each_label(F f) const {
    if (!shares_runs_) {
      for (const LabelEntry& e : entries) f(e.label);
      return;
    }
    for_each_run([&](NodeId, const LabelEntry* run, std::size_t size) {
      for (std::size_t i = 0; i < size; ++i) f(run[i].label);
    });
  }

  // f(v, run, size) for every node in ascending order, the form of the
  // spans looked at once.
  template <class F>
  void for_each_run(F f) const {
    const LabelEntry* const at = entries.data();
    if (narrow_) {
      for (std::size_t v = 0; v < nodes_; ++v) f(static_cast<NodeId>(v), at + narrow[v].begin, std::size_t{narrow[v].size});
    } else {
      for (std::size_t v = 0; v < nodes_; ++v) {
        f(static_cast<NodeId>(v), at + wide[v].begin, static_cast<std::size_t>(wide[v].size));
      }
    }
  }

  // Grown without zeroing: whoever grows it writes the entries (the spare
  // ones past the last run are only ever copied, never used).
  UnsetPagedVector<LabelEntry> entries;
  // The spans: `narrow` when narrow_spans(), else `wide`; the other is empty.
  PagedVector<WideSpan> wide;
  PagedVector<NarrowSpan> narrow;

 private:
  std::size_t nodes_ = 0;
  bool narrow_ = false;
  bool shares_runs_ = false;
};
