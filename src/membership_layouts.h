// The layouts beyond n2c and c2n, written from the communities with each
// membership's belonging coefficient:
// - "soft": one line per community and member, community by community as in
//   c2n: the community's label, a tab, the member's coefficient for the label
//   the community came from (the shortest decimal that reads back to the same
//   double), a tab, then the member's name, byte for byte, to the line's end;
// - GEXF and GraphML: the graph, each node with its communities (labels
//   ascending, separated by blanks), their number, and its main community
//   (the one of the largest coefficient, the smallest label among equals; -1
//   for a node in none), names written as xml_text.h says. GraphML repeats
//   the name as the node's "name" data: some readers mangle markup in
//   attribute values, none in text.
#pragma once

#include <string>
#include <vector>

#include "atomic_file.h"
#include "community_map.h"
#include "graph_unweighted.h"
#include "name_index.h"

struct MembershipResult {
  const CommunityMap& coms;
  const std::vector<double>& coefficients;  // per membership, in the order of coms' members
  const NameTable& names;
  const Adjacency& adjacency;  // for the graph layouts
};

enum class MembershipLayout { soft, gexf, graphml };

std::string format_membership_layout(MembershipLayout layout, const MembershipResult& result);

// Writes the layout to `path` as write_file_atomically does.
FileStatus write_membership_file(const std::string& path, MembershipLayout layout,
                                 const MembershipResult& result);
