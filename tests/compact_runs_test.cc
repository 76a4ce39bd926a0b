// Runs of equal coefficients stored compact (compact_runs.h): every run
// reads back as it was, label by label and bit for bit, shared runs stay
// shared, and a table whose runs are not in node order is left alone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compact_runs.h"

namespace {

using Entries = std::vector<LabelEntry>;

Entries equal_run(Label first, std::size_t count) {
  Entries run;
  for (std::size_t i = 0; i < count; ++i) run.push_back({static_cast<Label>(first + 3 * i), 1.0 / static_cast<double>(count)});
  return run;
}

// One table in node order; node `twin` shares node twin - 1's run.
LabelTable table_of(const std::vector<Entries>& runs, NodeId twin) {
  LabelTable t;
  t.reset(runs.size());
  for (std::size_t v = 0; v < runs.size(); ++v) {
    if (v == twin) continue;
    const std::uint64_t begin = t.entries.size();
    t.entries.insert(t.entries.end(), runs[v].begin(), runs[v].end());
    t.set_run(static_cast<NodeId>(v), begin, runs[v].size());
  }
  t.set_run(twin, t.begin(twin - 1), t.size(twin - 1));
  t.set_shares_runs();
  return t;
}

void expect_runs(const LabelTable& t, const std::vector<Entries>& runs, const char* when) {
  std::vector<LabelEntry> buffer;
  for (std::size_t v = 0; v < runs.size(); ++v) {
    const NodeId node = static_cast<NodeId>(v);
    ASSERT_EQ(t.size(node), runs[v].size()) << when << ", node " << v;
    const LabelEntry* run = t.plain_run(node, buffer);
    std::vector<Label> labels;
    t.for_each_label_of(node, [&](Label l) { labels.push_back(l); });
    for (std::size_t i = 0; i < runs[v].size(); ++i) {
      EXPECT_EQ(run[i].label, runs[v][i].label) << when << ", node " << v;
      EXPECT_EQ(labels[i], runs[v][i].label) << when << ", node " << v;
      const double got = run[i].coefficient, want = runs[v][i].coefficient;
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << when << ", node " << v;
    }
  }
}

TEST(CompactRuns, RunsReadBackAsTheyWereAndSharedRunsStayShared) {
  Entries unequal = equal_run(7, 4);
  unequal[2].coefficient = 0.5;
  const std::vector<Entries> runs = {
      equal_run(1, 3),     // compact: two entries in place of three
      equal_run(2, 2),     // two labels save nothing
      unequal,             // distinct coefficients stay as they are
      {},                  // empty
      equal_run(5, 8),     // compact, four entries
      {},                  // shares node 4's run (set below)
      {{9, 1.0}},          // a single label
      equal_run(11, 300),  // longer than the light runs' reach: plain
      equal_run(4, 7),
  };
  std::vector<Entries> expected = runs;
  expected[5] = runs[4];
  const std::size_t max_labels = 256;
  for (const bool narrow : {true, false}) {
    LabelTable t = table_of(expected, 5);
    if (!narrow) t.widen_offsets();
    const std::uint64_t before = t.entry_count();
    const std::vector<TwinClasses::Member> members = {{5, 4}};
    const std::uint64_t saved = compact_equal_runs(t, members, max_labels);
    EXPECT_EQ(saved, (3 - 2) + (8 - 4) + (7 - 3));
    EXPECT_EQ(t.entry_count(), before - saved);
    EXPECT_TRUE(t.has_compact_runs());
    EXPECT_TRUE(t.compact(0) && t.compact(4) && t.compact(5) && t.compact(8));
    EXPECT_FALSE(t.compact(1) || t.compact(2) || t.compact(6) || t.compact(7));
    EXPECT_EQ(t.begin(5), t.begin(4));
    expect_runs(t, expected, "compact");
    // The other span form keeps the marks.
    narrow ? t.widen_offsets() : t.narrow_offsets();
    expect_runs(t, expected, "compact, spans converted");
    expand_compact_runs(t);
    EXPECT_FALSE(t.has_compact_runs());
    EXPECT_EQ(t.entry_count(), before);
    EXPECT_EQ(t.begin(5), t.begin(4));
    expect_runs(t, expected, "expanded");
  }
}

TEST(CompactRuns, ATableOutOfNodeOrderIsLeftAlone) {
  LabelTable t;
  t.reset(2);
  const Entries first = equal_run(1, 4), second = equal_run(2, 5);
  t.entries.insert(t.entries.end(), second.begin(), second.end());
  t.entries.insert(t.entries.end(), first.begin(), first.end());
  t.set_run(0, 5, 4);
  t.set_run(1, 0, 5);
  EXPECT_EQ(compact_equal_runs(t, {}, SIZE_MAX), 0u);
  EXPECT_FALSE(t.has_compact_runs());
  expect_runs(t, {first, second}, "left alone");
}

}  // namespace
