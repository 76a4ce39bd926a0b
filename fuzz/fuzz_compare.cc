// The cover reader and the comparison figures on arbitrary bytes, against
// the literal model in tests/literal_compare.cc: the same communities (as
// sets of names, in order) or the same malformed line, and the same figures;
// every figure within its range.
//
// Layout: a flags byte (bit 0: the "n2c" layout), a byte that places the cut
// between the two texts, then the texts.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cover.h"
#include "cover_agreement.h"
#include "fuzz_bytes.h"
#include "literal_compare.h"

namespace {

// The model visits every pair of nodes for every community: keep it quick.
constexpr std::size_t kMaxNodes = 48;
constexpr std::size_t kMaxCommunities = 48;

// Prints both texts with escapes, then aborts so the fuzzer keeps the input.
[[noreturn]] void mismatch(const std::string& what, std::string_view first, std::string_view second) {
  std::fprintf(stderr, "mismatch: %s\nfirst: %s\nsecond: %s\n", what.c_str(), escaped(first).c_str(),
               escaped(second).c_str());
  std::abort();
}

// Turns each community's node ids into the set of their names, kept in community order, so the
// result compares with the model's cover by plain equality. Community order therefore counts,
// while the order of members inside a community does not.
LiteralCover as_sets(const Cover& cover, const NameTable& names) {
  LiteralCover out;
  for (CommunityId c = 0; c < cover.community_count(); ++c) {
    std::set<std::string> members;
    for (const NodeId v : cover[c]) members.emplace(names[v]);
    out.push_back(members);
  }
  return out;
}

// Size of the union of every name in both covers. For example, {a,b},{b} against {c} gives 3.
std::size_t distinct_names(const LiteralCover& a, const LiteralCover& b) {
  std::set<std::string> all;
  for (const LiteralCover* cover : {&a, &b}) {
    for (const auto& community : *cover) all.insert(community.begin(), community.end());
  }
  return all.size();
}

// The condition is negated so that a NaN on either side also fails, since every comparison with
// NaN is false. The tolerance of 1e-9 is absolute.
void expect_near(double got, double expected, const char* name, std::string_view first, std::string_view second) {
  if (!(std::fabs(got - expected) <= 1e-9)) {
    mismatch(std::string(name) + ": " + std::to_string(got) + " against " + std::to_string(expected), first, second);
  }
}

void expect_within(double value, double low, double high, const char* name, std::string_view first,
                   std::string_view second) {
  constexpr double kSlack = 1e-12;  // rounding of sums of logarithms
  // Negated for the same reason: a NaN figure counts as out of range.
  if (!(value >= low - kSlack && value <= high + kSlack)) {
    mismatch(std::string(name) + " out of range: " + std::to_string(value), first, second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBytes in(data, size);
  // The low bit of the first byte picks the layout. On empty input every read gives zero, so the
  // layout is c2n, the cut is 0 and both texts are empty.
  const CoverFormat format = in.byte() & 1 ? CoverFormat::n2c : CoverFormat::c2n;
  // The cut runs from 0 to 255. When fewer bytes remain, take stops at the end, so the second text
  // is empty.
  const std::size_t cut = in.byte();
  const std::string_view first = in.take(cut), second = in.rest();

  LiteralCover literal[2];
  std::uint64_t error_line[2] = {0, 0};
  const bool literal_ok[2] = {literal_read_cover(first, format, literal[0], error_line[0]),
                              literal_read_cover(second, format, literal[1], error_line[1])};
  CoverPair pair;
  const CoverReadResult read = cover_pair_from_texts(first, second, format, pair);
  if (!literal_ok[0] || !literal_ok[1]) {
    // If both texts fail, the first is reported, because bad is 0 whenever the first failed. The
    // reader must give exactly this message and must not succeed.
    const int bad = literal_ok[0] ? 1 : 0;
    const std::string expected = std::string("Data error in ") + (bad == 0 ? "first" : "second") + ", line " +
                                 std::to_string(error_line[bad]) + ": a NUL byte, so this is not a text cover.";
    if (read.ok || read.message != expected) mismatch("error \"" + read.message + "\", model: " + expected, first, second);
    return 0;
  }
  if (!read.ok) mismatch("unexpected error: " + read.message, first, second);
  if (as_sets(pair.first, pair.names) != literal[0]) mismatch("first cover read differently", first, second);
  if (as_sets(pair.second, pair.names) != literal[1]) mismatch("second cover read differently", first, second);
  // Members must be strictly ascending, which also rules out repeats, and every id must be below
  // the node count.
  for (const Cover* cover : {&pair.first, &pair.second}) {
    for (CommunityId c = 0; c < cover->community_count(); ++c) {
      const auto members = (*cover)[c];
      for (const NodeId* v = members.begin(); v != members.end(); ++v) {
        if (*v >= pair.node_count() || (v + 1 != members.end() && *v >= v[1])) {
          mismatch("members not ascending ids below the node count", first, second);
        }
      }
    }
  }
  // The reading checks above run on every input, but figures are compared only where the model
  // stays quick.
  if (distinct_names(literal[0], literal[1]) > kMaxNodes || literal[0].size() > kMaxCommunities ||
      literal[1].size() > kMaxCommunities) {
    return 0;
  }

  // Omega is dereferenced below, so this call must leave it filled.
  const Agreement got = compare_covers(pair, {true});
  const LiteralFigures model = literal_compare(literal[0], literal[1]);
  expect_near(got.nmi_max, model.nmi_max, "nmi_max", first, second);
  expect_near(got.nmi_lfk, model.nmi_lfk, "nmi_lfk", first, second);
  expect_near(got.nmi_sum, model.nmi_sum, "nmi_sum", first, second);
  expect_near(got.f1_first, model.f1_first, "f1_first", first, second);
  expect_near(got.f1_second, model.f1_second, "f1_second", first, second);
  expect_near(*got.omega, model.omega, "omega", first, second);
  // NMIs and F1 scores must lie in [0, 1] and omega in [-1, 1], with a little slack.
  for (const double nmi : {got.nmi_max, got.nmi_lfk, got.nmi_sum}) expect_within(nmi, 0, 1, "an NMI", first, second);
  for (const double f1 : {got.f1_first, got.f1_second}) expect_within(f1, 0, 1, "an F1", first, second);
  expect_within(*got.omega, -1, 1, "omega", first, second);
  // Node counts per cover, nodes in both covers and membership counts must match the model
  // exactly.
  if (got.first.nodes != model.nodes_first || got.second.nodes != model.nodes_second ||
      got.nodes_both != model.nodes_both || got.first.memberships != model.memberships_first ||
      got.second.memberships != model.memberships_second) {
    mismatch("counts differ", first, second);
  }
  return 0;
}
