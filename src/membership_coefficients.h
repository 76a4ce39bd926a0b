// The belonging coefficients behind the communities: what the soft-membership
// and graph layouts write beside each membership.
#pragma once

#include <vector>

#include "vanso_unweighted.h"

// The coefficient node v carries in the final labels of a finished run for
// `label` (a label as the communities name them), or 0 when it carries none.
double final_coefficient(const Algorithm& alg, NodeId v, Label label);

// Per membership of alg.coms, community by community and in the order of its
// members, the member's coefficient for the label the community came from
// (a piece of a split community keeps its label's coefficient).
std::vector<double> membership_coefficients(const Algorithm& alg);
