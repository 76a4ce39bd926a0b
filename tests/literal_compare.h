// The cover comparison written plainly from its definitions in the README:
// covers as sets of names, every pair of communities and every pair of nodes
// visited. Slow on purpose; the differential test and the fuzz harness hold
// vanso-compare's reader and figures to it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cover.h"

using LiteralCover = std::vector<std::set<std::string>>;

// Reads `text` as a cover. On a malformed line, returns false and sets
// `error_line` to its number.
bool literal_read_cover(std::string_view text, CoverFormat format, LiteralCover& cover, std::uint64_t& error_line);

struct LiteralFigures {
  double nmi_max = 0, nmi_lfk = 0, nmi_sum = 0;
  double f1_first = 0, f1_second = 0, f1_mean = 0;
  double omega = 0;
  std::uint64_t communities_first = 0, communities_second = 0;
  std::uint64_t nodes_first = 0, nodes_second = 0, nodes_both = 0;
  std::uint64_t memberships_first = 0, memberships_second = 0;
};

LiteralFigures literal_compare(const LiteralCover& first, const LiteralCover& second);
