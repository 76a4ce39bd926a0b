// vanso-compare's reader and figures against the literal model on seeded
// random covers: overlapping communities, names in one cover only, repeated
// names and communities, mixed separators, blank lines, both layouts.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cover.h"
#include "cover_agreement.h"
#include "literal_compare.h"
#include "random_graphs.h"

namespace {

using random_graphs::between;
using random_graphs::below;
using random_graphs::chance;
using random_graphs::Rng;

// Communities as lists of name numbers; repeats allowed, as a file may hold.
using Picks = std::vector<std::vector<std::uint32_t>>;

std::string name_of(std::uint32_t k) { return k % 5 == 4 ? "n\xc3\xa9" + std::to_string(k) : "n" + std::to_string(k); }

// Over names first .. first + pool - 1. Now and then a community repeated.
Picks random_cover(Rng& rng, std::uint32_t first, std::uint32_t pool) {
  Picks cover(below(rng, 8));
  for (auto& community : cover) {
    const std::uint64_t size = between(rng, 1, pool);
    for (std::uint64_t i = 0; i < size; ++i) community.push_back(first + static_cast<std::uint32_t>(below(rng, pool)));
  }
  if (!cover.empty() && chance(rng, 0.2)) cover.push_back(cover[below(rng, cover.size())]);
  return cover;
}

const char* separator(Rng& rng) {
  static const char* const kSeparators[] = {" ", "\t", "  ", " \t ", "\r "};
  return kSeparators[below(rng, 5)];
}

std::string as_c2n(Rng& rng, const Picks& cover) {
  std::string text;
  for (const auto& community : cover) {
    if (chance(rng, 0.1)) text += chance(rng, 0.5) ? "\n" : " \t\n";
    if (chance(rng, 0.2)) text += separator(rng);
    for (std::size_t i = 0; i < community.size(); ++i) text += (i ? separator(rng) : "") + name_of(community[i]);
    if (chance(rng, 0.2)) text += "\r";
    text += "\n";
  }
  if (!text.empty() && chance(rng, 0.2)) text.pop_back();  // no final line end
  return text;
}

// Each node's line lists the labels of its communities; lines come in a
// random order, a node may have two lines, and some nodes stand alone.
std::string as_n2c(Rng& rng, const Picks& cover, std::uint32_t first, std::uint32_t pool) {
  std::map<std::uint32_t, std::vector<std::string>> labels;
  for (std::size_t c = 0; c < cover.size(); ++c) {
    for (const std::uint32_t k : cover[c]) labels[k].push_back("L" + std::to_string(c));
  }
  std::vector<std::string> lines;
  auto add_line = [&](std::uint32_t k, std::size_t from, std::size_t to) {
    std::string line = name_of(k);
    for (std::size_t i = from; i < to; ++i) line += separator(rng) + labels[k][i];
    lines.push_back(line + "\n");
  };
  for (std::uint32_t k = first; k < first + pool; ++k) {
    const std::size_t count = labels[k].size();
    if (count == 0 && !chance(rng, 0.3)) continue;
    const std::size_t split = chance(rng, 0.2) ? below(rng, count + 1) : count;
    add_line(k, 0, split);
    if (split < count) add_line(k, split, count);
  }
  for (std::size_t i = lines.size(); i > 1; --i) std::swap(lines[i - 1], lines[below(rng, i)]);
  std::string text;
  for (const auto& line : lines) text += line;
  return text;
}

TEST(CompareMatchesLiteralModel, SeededRandomCovers) {
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    Rng rng(seed);
    const std::uint32_t pool = static_cast<std::uint32_t>(between(rng, 1, 20));
    // The second cover's names start at an offset: from all shared to none.
    const std::uint32_t offset = static_cast<std::uint32_t>(below(rng, pool + 1));
    const CoverFormat format = chance(rng, 0.3) ? CoverFormat::n2c : CoverFormat::c2n;
    const Picks first_picks = random_cover(rng, 0, pool), second_picks = random_cover(rng, offset, pool);
    const std::string first = format == CoverFormat::c2n ? as_c2n(rng, first_picks) : as_n2c(rng, first_picks, 0, pool);
    const std::string second =
        format == CoverFormat::c2n ? as_c2n(rng, second_picks) : as_n2c(rng, second_picks, offset, pool);
    SCOPED_TRACE("seed " + std::to_string(seed) + (format == CoverFormat::c2n ? ", c2n" : ", n2c") +
                 "\nfirst:\n" + first + "\nsecond:\n" + second);

    LiteralCover literal_first, literal_second;
    std::uint64_t error_line = 0;
    ASSERT_TRUE(literal_read_cover(first, format, literal_first, error_line));
    ASSERT_TRUE(literal_read_cover(second, format, literal_second, error_line));
    const LiteralFigures expected = literal_compare(literal_first, literal_second);

    CoverPair pair;
    const CoverReadResult read = cover_pair_from_texts(first, second, format, pair);
    ASSERT_TRUE(read.ok) << read.message;
    const Agreement got = compare_covers(pair, {true});
    EXPECT_NEAR(got.nmi_max, expected.nmi_max, 1e-12);
    EXPECT_NEAR(got.nmi_lfk, expected.nmi_lfk, 1e-12);
    EXPECT_NEAR(got.nmi_sum, expected.nmi_sum, 1e-12);
    EXPECT_NEAR(got.f1_first, expected.f1_first, 1e-12);
    EXPECT_NEAR(got.f1_second, expected.f1_second, 1e-12);
    EXPECT_NEAR(got.f1_mean, expected.f1_mean, 1e-12);
    EXPECT_NEAR(*got.omega, expected.omega, 1e-12);
    EXPECT_EQ(got.first.communities, expected.communities_first);
    EXPECT_EQ(got.second.communities, expected.communities_second);
    EXPECT_EQ(got.first.nodes, expected.nodes_first);
    EXPECT_EQ(got.second.nodes, expected.nodes_second);
    EXPECT_EQ(got.nodes_both, expected.nodes_both);
    EXPECT_EQ(got.first.memberships, expected.memberships_first);
    EXPECT_EQ(got.second.memberships, expected.memberships_second);
    if (HasFailure()) return;  // one seed's report is enough
  }
}

}  // namespace
