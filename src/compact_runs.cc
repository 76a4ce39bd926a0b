// Compact runs made in place and written out again (compact_runs.h).
#include "compact_runs.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

bool equal_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// Fewer labels save nothing: three take two entries.
constexpr std::size_t kMinCompactLabels = 3;

}  // namespace

bool compactable(const LabelEntry* run, std::size_t count, std::size_t max_labels) {
  if (count < kMinCompactLabels || count > max_labels || count >= NarrowSpan::kCompact) return false;
  const double first = run[0].coefficient;
  for (std::size_t i = 1; i < count; ++i) {
    if (!equal_bits(run[i].coefficient, first)) return false;
  }
  return true;
}

namespace {

// Per node, whether it is a twin whose span is its first's run.
std::vector<char> sharing_twins(const LabelTable& table, const std::vector<TwinClasses::Member>& members) {
  std::vector<char> sharing;
  if (!table.shares_runs()) return sharing;
  sharing.assign(table.node_count(), 0);
  for (const TwinClasses::Member& m : members) {
    sharing[m.node] = table.size(m.node) > 0 && table.begin(m.node) == table.begin(m.first) &&
                      table.size(m.node) == table.size(m.first);
  }
  return sharing;
}

// Whether the runs the nodes store (all but the sharing twins) lie one after
// another in node order, as the join and the starting labels lay them out:
// then moving each down in turn never overwrites one not yet moved.
bool laid_out_in_order(const LabelTable& table, const std::vector<char>& sharing) {
  std::uint64_t end = 0;
  for (std::size_t v = 0; v < table.node_count(); ++v) {
    const NodeId node = static_cast<NodeId>(v);
    if ((!sharing.empty() && sharing[v]) || table.size(node) == 0) continue;
    if (table.begin(node) < end || table.compact(node)) return false;
    end = table.begin(node) + table.size(node);
  }
  return true;
}

}  // namespace

// Label j is read before anything at or past it is written.
void write_compact(LabelEntry* entries, std::uint64_t to, std::uint64_t from, std::size_t count) {
  const LabelEntry head = entries[from];
  char* const packed = reinterpret_cast<char*>(entries + to + 1);
  for (std::size_t j = 1; j < count; ++j) {
    const Label l = entries[from + j].label;
    std::memcpy(packed + (j - 1) * sizeof(Label), &l, sizeof(Label));
  }
  const std::size_t used = (count - 1) * sizeof(Label);
  std::memset(packed + used, 0, (compact_entries(count) - 1) * sizeof(LabelEntry) - used);
  entries[to] = head;
}

namespace {

// The resident pages past the first `used` entries go back; the capacity
// stays, and pages written again are faulted in afresh.
void release_tail(UnsetPagedVector<LabelEntry>& entries, std::size_t used) {
  const std::size_t bytes = entries.capacity() * sizeof(LabelEntry);
  if (bytes < kHugePageBytes) return;  // from the heap, not a mapping of its own
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(entries.data());
  const std::uintptr_t from = (base + used * sizeof(LabelEntry) + page - 1) / page * page;
  const std::uintptr_t to = base + mapped_bytes(bytes);
  if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace

std::uint64_t compact_savings(const LabelEntry* run, std::size_t count, std::size_t max_labels) {
  return compactable(run, count, max_labels) ? count - compact_entries(count) : 0;
}

std::uint64_t compact_equal_runs(LabelTable& table, const std::vector<TwinClasses::Member>& members,
                                 std::size_t max_labels) {
  if (table.has_compact_runs()) return 0;
  const std::vector<char> sharing = sharing_twins(table, members);
  if (!laid_out_in_order(table, sharing)) return 0;
  LabelEntry* const entries = table.entries.data();
  const std::uint64_t stored = table.entries.size();
  std::uint64_t at = 0;
  for (std::size_t v = 0; v < table.node_count(); ++v) {
    const NodeId node = static_cast<NodeId>(v);
    if (!sharing.empty() && sharing[v]) continue;
    const std::uint64_t from = table.begin(node);
    const std::size_t count = table.size(node);
    if (compactable(entries + from, count, max_labels)) {
      write_compact(entries, at, from, count);
      table.set_compact_run(node, at, count);
      at += compact_entries(count);
      continue;
    }
    if (at != from && count > 0) std::memmove(entries + at, entries + from, count * sizeof(LabelEntry));
    table.set_run(node, at, count);
    at += count;
  }
  for (const TwinClasses::Member& m : members) {
    if (sharing.empty() || !sharing[m.node]) continue;
    if (table.narrow_spans()) {
      table.narrow[m.node] = table.narrow[m.first];
    } else {
      table.wide[m.node] = table.wide[m.first];
    }
  }
  table.set_compact_runs(at < stored);
  table.entries.resize(at);
  release_tail(table.entries, at + LabelTable::kSpareEntries);
  return stored - at;
}

void expand_compact_runs(LabelTable& table) {
  if (!table.has_compact_runs()) return;
  if (!table.shares_runs()) {
    LabelTable plain;
    std::uint64_t total = 0;
    for (std::size_t v = 0; v < table.node_count(); ++v) total += table.size(static_cast<NodeId>(v));
    plain.allocate_spans(table.node_count(), LabelTable::fits_narrow(total));
    plain.entries.resize(total);
    std::uint64_t at = 0;
    for (std::size_t v = 0; v < table.node_count(); ++v) {
      const NodeId node = static_cast<NodeId>(v);
      const LabelEntry* const run = table.run(node);
      const std::size_t count = table.size(node);
      if (table.compact(node)) {
        expand_compact_run(plain.entries.data() + at, run, count);
      } else {
        std::copy(run, run + count, plain.entries.data() + at);
      }
      plain.set_run(node, at, count);
      at += count;
    }
    table = std::move(plain);
    return;
  }
  // The stored runs in the order they lie; nodes sharing one share a begin.
  std::vector<std::pair<std::uint64_t, NodeId>> by_begin;
  for (std::size_t v = 0; v < table.node_count(); ++v) {
    const NodeId node = static_cast<NodeId>(v);
    if (table.size(node) > 0) by_begin.emplace_back(table.begin(node), node);
  }
  std::sort(by_begin.begin(), by_begin.end());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < by_begin.size(); ++i) {
    if (i == 0 || by_begin[i].first != by_begin[i - 1].first) total += table.size(by_begin[i].second);
  }
  LabelTable plain;
  plain.allocate_spans(table.node_count(), LabelTable::fits_narrow(total));
  for (std::size_t v = 0; v < table.node_count(); ++v) plain.set_run(static_cast<NodeId>(v), 0, 0);
  plain.entries.resize(total);
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < by_begin.size(); ++i) {
    const NodeId node = by_begin[i].second;
    const std::size_t count = table.size(node);
    if (i > 0 && by_begin[i].first == by_begin[i - 1].first) {
      plain.copy_span(node, by_begin[i - 1].second);
      plain.set_shares_runs();
      continue;
    }
    if (table.compact(node)) {
      expand_compact_run(plain.entries.data() + at, table.run(node), count);
    } else {
      std::copy(table.run(node), table.run(node) + count, plain.entries.data() + at);
    }
    plain.set_run(node, at, count);
    at += count;
  }
  table = std::move(plain);
}
