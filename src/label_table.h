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
//
// A run whose coefficients are all equal may be stored compact (see
// compact_runs.h): its first entry whole, the other labels packed three to an
// entry. The span's top bit tells; its size stays the count of labels.
// run() is for plain runs; plain_run() and for_each_label_of() read either.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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
  static constexpr std::uint64_t kCompact = std::uint64_t{1} << 63;
};
struct NarrowSpan {
  std::uint32_t begin;
  std::uint32_t size;
  static constexpr std::uint32_t kCompact = std::uint32_t{1} << 31;
};

// Entries a compact run of `count` labels takes: the first whole, the others
// four bytes each.
inline std::uint64_t compact_entries(std::uint64_t count) { return 1 + (count + 1) / 3; }

// A run's size with its form, in 32 bits: the count of labels, and
// NarrowSpan::kCompact if compact (as a narrow span holds it).
inline std::uint64_t stored_entries(std::uint32_t encoded) {
  const std::uint32_t count = encoded & ~NarrowSpan::kCompact;
  return (encoded & NarrowSpan::kCompact) != 0 ? compact_entries(count) : count;
}

// The j-th label (j >= 1) of the compact run whose first entry is `head`.
inline Label packed_label(const LabelEntry* head, std::size_t j) {
  Label l;
  std::memcpy(&l, reinterpret_cast<const char*>(head + 1) + (j - 1) * sizeof(Label), sizeof(Label));
  return l;
}

// The compact run at `head`, of `count` labels, written out whole to `to`.
inline void expand_compact_run(LabelEntry* to, const LabelEntry* head, std::size_t count) {
  const LabelEntry first = *head;
  to[0] = first;
  for (std::size_t j = 1; j < count; ++j) to[j] = LabelEntry{packed_label(head, j), first.coefficient};
}

class LabelTable {
 public:
  std::size_t node_count() const { return nodes_; }
  // Entries stored; runs shared by several nodes count once.
  std::size_t entry_count() const { return entries.size(); }
  std::uint64_t begin(NodeId v) const { return narrow_ ? narrow[v].begin : wide[v].begin; }
  // The count of v's labels, whatever the form of its run.
  std::size_t size(NodeId v) const {
    return narrow_ ? narrow[v].size & ~NarrowSpan::kCompact : static_cast<std::size_t>(wide[v].size & ~WideSpan::kCompact);
  }
  bool compact(NodeId v) const { return narrow_ ? (narrow[v].size & NarrowSpan::kCompact) != 0 : (wide[v].size & WideSpan::kCompact) != 0; }
  // The entries v's run takes in `entries`.
  std::uint64_t stored_size(NodeId v) const { return compact(v) ? compact_entries(size(v)) : size(v); }
  std::uint64_t end(NodeId v) const { return begin(v) + stored_size(v); }
  // v's size with its form (see stored_entries).
  std::uint32_t encoded_size(NodeId v) const {
    if (narrow_) return narrow[v].size;
    return static_cast<std::uint32_t>(size(v)) | (compact(v) ? NarrowSpan::kCompact : 0);
  }
  const LabelEntry* run(NodeId v) const { return entries.data() + begin(v); }
  // v's run written out whole: where it lies if plain, else in `buffer`.
  const LabelEntry* plain_run(NodeId v, std::vector<LabelEntry>& buffer) const {
    if (!compact(v)) return run(v);
    buffer.resize(size(v));
    expand_compact_run(buffer.data(), run(v), size(v));
    return buffer.data();
  }
  // f(label) for each of v's labels, in order.
  template <class F>
  void for_each_label_of(NodeId v, F f) const {
    const LabelEntry* const at = run(v);
    const std::size_t count = size(v);
    if (!compact(v)) {
      for (std::size_t i = 0; i < count; ++i) f(at[i].label);
      return;
    }
    if (count > 0) f(at->label);
    for (std::size_t j = 1; j < count; ++j) f(packed_label(at, j));
  }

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
    compact_runs_ = false;
  }
  void clear() { reset(0); }
  // Spans of `nodes` nodes in the form asked for, their values unset; the
  // other form's memory is given back.
  void allocate_spans(std::size_t nodes, bool narrow_form) {
    nodes_ = nodes;
    narrow_ = narrow_form;
    shares_runs_ = false;
    compact_runs_ = false;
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
  // v's run is entries[begin ..), of the size and form `encoded` tells.
  void set_encoded_run(NodeId v, std::uint64_t begin, std::uint32_t encoded) {
    if (narrow_ && !fits_narrow(begin + stored_entries(encoded))) widen_offsets();
    if (narrow_) {
      narrow[v] = {static_cast<std::uint32_t>(begin), encoded};
    } else {
      const std::uint64_t mark = (encoded & NarrowSpan::kCompact) != 0 ? WideSpan::kCompact : 0;
      wide[v] = {begin, (encoded & ~NarrowSpan::kCompact) | mark};
    }
  }
  // v's size and form, its begin unset (a pass notes its new sizes so).
  void set_encoded_size(NodeId v, std::uint32_t encoded) {
    if (narrow_) {
      narrow[v].size = encoded;
    } else {
      const std::uint64_t mark = (encoded & NarrowSpan::kCompact) != 0 ? WideSpan::kCompact : 0;
      wide[v].size = (encoded & ~NarrowSpan::kCompact) | mark;
    }
  }
  // `to` takes from's span: the same run, stored once.
  void copy_span(NodeId to, NodeId from) {
    if (narrow_) {
      narrow[to] = narrow[from];
    } else {
      wide[to] = wide[from];
    }
  }
  // v's run is the compact one of `count` labels at entries[begin ..).
  void set_compact_run(NodeId v, std::uint64_t begin, std::uint64_t count) {
    if (narrow_ && !fits_narrow(begin + compact_entries(count))) widen_offsets();
    if (narrow_) {
      narrow[v] = {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(count) | NarrowSpan::kCompact};
    } else {
      wide[v] = {begin, count | WideSpan::kCompact};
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
      const std::uint64_t size = wide[v].size;
      const std::uint32_t mark = (size & WideSpan::kCompact) != 0 ? NarrowSpan::kCompact : 0;
      spans[v] = {static_cast<std::uint32_t>(wide[v].begin), static_cast<std::uint32_t>(size & ~WideSpan::kCompact) | mark};
    }
    narrow.swap(spans);
    PagedVector<WideSpan>().swap(wide);
    narrow_ = true;
  }
  // The spans in 64 bits, whatever the entries.
  void widen_offsets() {
    if (!narrow_) return;
    PagedVector<WideSpan> spans(nodes_);
    for (std::size_t v = 0; v < nodes_; ++v) {
      const std::uint32_t size = narrow[v].size;
      const std::uint64_t mark = (size & NarrowSpan::kCompact) != 0 ? WideSpan::kCompact : 0;
      spans[v] = {narrow[v].begin, (size & ~NarrowSpan::kCompact) | mark};
    }
    wide.swap(spans);
    PagedVector<NarrowSpan>().swap(narrow);
    narrow_ = false;
  }
  bool narrow_spans() const { return narrow_; }
  // Whether some nodes share a stored run. If not, every stored entry
  // belongs to one node, and a walk of `entries` sees each node's labels.
  bool shares_runs() const { return shares_runs_; }
  void set_shares_runs() { shares_runs_ = true; }
  // Whether some runs are compact.
  bool has_compact_runs() const { return compact_runs_; }
  // Whether some runs may be compact, as the table's writer tells.
  void set_compact_runs(bool some) { compact_runs_ = some; }

  // f(label) for every label of every node's run, in no particular order.
  template <class F>
  void for_each_label(F f) const {
    if (!shares_runs_ && !compact_runs_) {
      for (const LabelEntry& e : entries) f(e.label);
      return;
    }
    if (compact_runs_) {
      for (std::size_t v = 0; v < nodes_; ++v) for_each_label_of(static_cast<NodeId>(v), f);
      return;
    }
    for_each_run([&](NodeId, const LabelEntry* run, std::size_t size) {
      for (std::size_t i = 0; i < size; ++i) f(run[i].label);
    });
  }

  // f(v, run, size) for every node in ascending order, the form of the
  // spans looked at once; a compact run written out whole.
  template <class F>
  void for_each_run(F f) const {
    if (compact_runs_) {
      std::vector<LabelEntry> buffer;
      for (std::size_t v = 0; v < nodes_; ++v) {
        const NodeId node = static_cast<NodeId>(v);
        f(node, plain_run(node, buffer), size(node));
      }
      return;
    }
    const LabelEntry* const at = entries.data();
    if (narrow_) {
      for (std::size_t v = 0; v < nodes_; ++v) f(static_cast<NodeId>(v), at + narrow[v].begin, std::size_t{narrow[v].size});
    } else {
      for (std::size_t v = 0; v < nodes_; ++v) {
        f(static_cast<NodeId>(v), at + wide[v].begin, static_cast<std::size_t>(wide[v].size));
      }
    }
  }

  // Every stored label becomes f(label), shared runs' once, in no
  // particular order.
  template <class F>
  void map_stored_labels(F f) {
    if (!compact_runs_) {
      for (LabelEntry& e : entries) e.label = f(e.label);
      return;
    }
    std::vector<bool> seen(entries.size(), false);  // by where a run begins
    for (std::size_t v = 0; v < nodes_; ++v) {
      const NodeId node = static_cast<NodeId>(v);
      const std::size_t count = size(node);
      if (count == 0 || seen[begin(node)]) continue;
      seen[begin(node)] = true;
      LabelEntry* const at = entries.data() + begin(node);
      if (!compact(node)) {
        for (std::size_t i = 0; i < count; ++i) at[i].label = f(at[i].label);
        continue;
      }
      at->label = f(at->label);
      char* const packed = reinterpret_cast<char*>(at + 1);
      for (std::size_t j = 1; j < count; ++j) {
        const Label l = f(packed_label(at, j));
        std::memcpy(packed + (j - 1) * sizeof(Label), &l, sizeof(Label));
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
  bool compact_runs_ = false;
};
