// Runs of equal coefficients stored with their coefficient once. After
// normalisation a node whose kept labels had equal sums holds equal
// coefficients (a single label's is 1.0): its run is then its first entry
// and the other labels, four bytes each, in place of twelve (label_table.h
// has the form). The pass stores its runs so in the early iterations, whose
// tables are the run's peak, and whoever reads such a table reads each run
// through the span's mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "label_table.h"
#include "twin_classes.h"

// Whether a run of `count` labels is stored compact: 3 to `max_labels` of
// them (fewer save nothing), all of one coefficient, bit for bit.
bool compactable(const LabelEntry* run, std::size_t count, std::size_t max_labels);

// Moves the plain run at entries[from ..) of `count` labels down to `to` (at
// most `from`, or equal), compact; the padding after the last label is
// zeroed, so that equal runs are equal bytes.
void write_compact(LabelEntry* entries, std::uint64_t to, std::uint64_t from, std::size_t count);

// Entries a table would save with every run of 3 to `max_labels` labels whose
// coefficients are equal bit for bit stored compact.
std::uint64_t compact_savings(const LabelEntry* run, std::size_t count, std::size_t max_labels);

// Makes those runs of a plain table compact, in place, and gives back the
// memory freed past the last run. Twins that share their class's first run
// (`members`) go on sharing it. Returns the entries saved; 0, the table as it
// was, where its runs are not laid out one after another in node order.
std::uint64_t compact_equal_runs(LabelTable& table, const std::vector<TwinClasses::Member>& members,
                                 std::size_t max_labels);

// The table with every run plain again, shared runs still shared.
void expand_compact_runs(LabelTable& table);
