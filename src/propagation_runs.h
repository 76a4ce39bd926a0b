// What the fast pass's gathering and its join share: the padded copy of a
// run and the marks a node gets in the pass (propagation_pass.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "label_table.h"

// Nodes handed to a thread at a time.
constexpr std::size_t kNodesPerBlock = 512;

// Entries every run copy writes at least (see copy_run_padded).
constexpr std::size_t kCopiedAlways = LabelTable::kSpareEntries;

// Copies the run from[0..size) to `to`, writing kCopiedAlways entries at
// least and, for longer runs, one past an odd end: both sides need that much
// room. Fixed-size copies without a branch for nearly every run; a library
// call per run would cost more.
inline void copy_run_padded(LabelEntry* to, const LabelEntry* from, std::uint64_t size) {
  std::memcpy(to, from, kCopiedAlways * sizeof(LabelEntry));
  for (std::uint64_t j = kCopiedAlways; j < size; j += 2) std::memcpy(to + j, from + j, 2 * sizeof(LabelEntry));
}

// In PropagationPass::stale_, beside 0 (kept) and 1 (computed): a twin that
// copies its class's first node's new run into a run of its own; one whose
// span is its first's new run; and one whose span is its first's kept run.
constexpr char kCopiedTwin = 2;
constexpr char kSharedTwin = 3;
constexpr char kSharedKeptTwin = 4;
// Whether the join lays out entries of its own for a node so marked.
inline bool stores_own_run(char mark) { return mark <= kCopiedTwin; }
