// The soft-membership and graph layouts: names as XML text, the coefficients
// behind each membership against the literal model, and the layouts' lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "literal_model.h"
#include "membership_coefficients.h"
#include "membership_layouts.h"
#include "random_graphs.h"
#include "tuning.h"
#include "xml_text.h"

namespace {

// Names are escaped into XML text by these rules: &, <, > and the double quote become entities,
// and tab, newline and return become numeric references. The apostrophe and DEL stay as they are,
// and so does well-formed UTF-8. Other control bytes, including NUL, and bytes that are not
// well-formed UTF-8 are written as \xHH. A backslash is itself written as \x5C, so a backslash in
// a name cannot be read as one of those escapes.
TEST(XmlName, EscapesWhatXmlCannotHoldAndKeepsTheRest) {
  const struct {
    std::string name, xml;
  } cases[] = {
      {"plain-1", "plain-1"},
      {"a b", "a b"},
      {"&<>\"'", "&amp;&lt;&gt;&quot;'"},
      {"t\tl\nr\r", "t&#9;l&#10;r&#13;"},
      {"back\\slash", "back\\x5Cslash"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"latin1 \xE9t\xE9", "latin1 \\xE9t\\xE9"},
      {"overlong \xC0\x80", "overlong \\xC0\\x80"},
      {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
      {"cut \xE2\x82", "cut \\xE2\\x82"},
      {"past U+10FFFF \xF4\x90\x80\x80", "past U+10FFFF \\xF4\\x90\\x80\\x80"},
      {"not a character \xEF\xBF\xBE", "not a character \\xEF\\xBF\\xBE"},
      {std::string("control \x01 nul \0", 15), "control \\x01 nul \\x00"},
      {"del \x7F", "del \x7F"},
  };
  for (const auto& c : cases) {
    std::string out;
    // out starts empty, so it ends up holding the escaped name alone.
    append_xml_name(c.name, out);
    EXPECT_EQ(out, c.xml) << c.name;
  }
}

// The members of `community` fall into this many connected pieces.
std::size_t piece_count(const literal_model::Adjacency& adjacency, const std::vector<std::uint32_t>& community) {
  // Non-members keep state 0, so the walk never leaves the community through an outside node.
  std::vector<int> state(adjacency.size(), 0);  // 1: member, 2: reached
  for (std::uint32_t v : community) state[v] = 1;
  std::size_t pieces = 0;
  // Each member still at 1 starts a new piece. For example, on the path 0-1-2-3 the community {0,
  // 1, 3} gives two pieces, because 2 is not a member and 3 cannot be reached from 1.
  for (std::uint32_t start : community) {
    if (state[start] != 1) continue;
    ++pieces;
    std::vector<std::uint32_t> stack{start};
    state[start] = 2;
    while (!stack.empty()) {
      const std::uint32_t u = stack.back();
      stack.pop_back();
      for (std::uint32_t w : adjacency[u]) {
        // A node is marked reached when it is pushed, so it goes on the stack at most once.
        if (state[w] == 1) state[w] = 2, stack.push_back(w);
      }
    }
  }
  return pieces;
}

// Per community of the model's final cover, the label it came from: its own,
// or for the pieces (labelled from the node count in community order) the
// label of the community that was split.
std::map<std::uint32_t, std::uint32_t> model_sources(const literal_model::Adjacency& adjacency,
                                                     const literal_model::Communities& kept) {
  std::map<std::uint32_t, std::uint32_t> source;
  // Piece labels count up from the node count, in the same way that split_disconnected numbers
  // them.
  auto next_piece = static_cast<std::uint32_t>(adjacency.size());
  // The map is walked in ascending label order. With 10 nodes, a community 3 in two pieces and a
  // community 5 in three pieces, pieces 10 and 11 come from 3 and pieces 12 to 14 come from 5.
  for (const auto& [label, members] : kept) {
    const std::size_t pieces = piece_count(adjacency, members);
    // A connected community keeps its own label. A community with no members has zero pieces and
    // gets no entry.
    if (pieces == 1) source[label] = label;
    for (std::size_t k = 0; pieces > 1 && k < pieces; ++k) source[next_piece++] = label;
  }
  return source;
}

TEST(MembershipCoefficients, AreTheFinalCoefficientsOfEachCommunitysLabel) {
  random_graphs::Rng rng(25);
  const std::vector<EdgeListGraph> graphs = {
      random_graphs::planted_communities(rng, 300, 12, 30, 0.5, 60),
      random_graphs::power_law(rng, 400, 2.3, 6),
      random_graphs::disjoint_union({random_graphs::path(7), random_graphs::complete(5),
                                     random_graphs::star_with_leaf_edges(rng, 30, 20)}),
      random_graphs::erdos_renyi(rng, 300, 2.5),
  };
  for (std::size_t g = 0; g < graphs.size(); ++g) {
    literal_model::Adjacency adjacency(graphs[g].node_count);
    for (const auto& [a, b] : graphs[g].edges) {
      // The model needs symmetric, sorted, duplicate-free lists without self loops, so self loops
      // are dropped here and duplicates are removed below.
      if (a != b) adjacency[a].push_back(b), adjacency[b].push_back(a);
    }
    for (auto& list : adjacency) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    // The model runs at p 0.7, the same value that setp gives the engine below.
    const auto loop = literal_model::run_loop(
        adjacency, literal_model::initial_labels(adjacency, literal_model::rough_cores(adjacency)), 0.7);
    const auto source = model_sources(adjacency, literal_model::remove_subs(loop.final_labels));
    // Plain, and with the labels renumbered in the tables.
    for (const Tuning& tuning : {Tuning::plain(), Tuning::forced()}) {
      std::vector<std::pair<NodeId, NodeId>> edges(graphs[g].edges.begin(), graphs[g].edges.end());
      Graph graph = graph_from_edges(graphs[g].node_count, edges);
      Algorithm alg(&graph);
      alg.report = nullptr;
      alg.setp(0.7);
      alg.tuning = tuning;
      alg.execute_vanso();
      const std::vector<double> coefficients = membership_coefficients(alg);
      ASSERT_EQ(coefficients.size(), alg.coms.membership_count());
      // k walks the flat coefficient vector, which holds memberships community by community, each
      // in its stored member order.
      std::size_t k = 0;
      for (std::size_t c = 0; c < alg.coms.size(); ++c) {
        // at() throws on a label that the model's cover does not have, so every engine community
        // must also be a community in the model.
        ASSERT_EQ(source.at(alg.coms.label(c)), alg.coms.source_label(c)) << "graph " << g;
        for (const NodeId* m = alg.coms.members_begin(c); m != alg.coms.members_end(c); ++m, ++k) {
          // The comparison is exact: each coefficient must equal, bit for bit, the model's final
          // coefficient for the node under the label its community came from.
          EXPECT_EQ(coefficients[k], loop.final_labels[*m].at(alg.coms.source_label(c)))
              << "graph " << g << ", community " << alg.coms.label(c) << ", node " << *m;
        }
      }
    }
  }
}

// Nodes a, b and c: a in communities 0 and 7 (equal coefficients), b in 7,
// c in none; one edge a-b.
struct SmallResult {
  CommunityMap coms;
  std::vector<double> coefficients{0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0};
  NameTable names;
  Graph graph = graph_from_numbered_edges(3, {0, 1});
  SmallResult() {
    const std::vector<NodeId> first{0}, second{0, 1};
    coms.add(0, first.begin(), first.end());
    coms.add(7, 3, second.begin(), second.end());
    // The second name holds a tab and a lone byte that is not UTF-8, so both escape paths show up
    // in the graph layouts.
    for (const char* name : {"a &", "b\t\xE9", "c"}) names.push_back(name);
    // This makes a's two memberships equal. Coefficients follow membership order: a in 0, a in 7,
    // b in 7.
    coefficients[0] = coefficients[1];
  }
  MembershipResult result() const { return {coms, coefficients, names, graph.adjacency}; }
};

TEST(MembershipLayouts, SoftLinesReadBackToTheExactCoefficients) {
  const SmallResult small;
  const std::string text = format_membership_layout(MembershipLayout::soft, small.result());
  // The soft layout writes one line per membership: the label, the coefficient to 16 significant
  // digits, and the name, which is written raw here, tab and odd byte included.
  EXPECT_EQ(text, "0\t0.3333333333333333\ta &\n7\t0.3333333333333333\ta &\n7\t0.6666666666666666\tb\t\xE9\n");
  std::istringstream lines(text);
  std::string line;
  for (std::size_t k = 0; std::getline(lines, line); ++k) {
    const std::size_t tab = line.find('\t');
    // strtod starts after the first tab and stops at the next one. Exact equality shows that the
    // printed digits read back to the stored double.
    EXPECT_EQ(std::strtod(line.c_str() + tab + 1, nullptr), small.coefficients[k]) << line;
  }
}

TEST(MembershipLayouts, GraphFilesGiveEachNodeItsCommunitiesAndMainOne) {
  const SmallResult small;
  const std::string graphml = format_membership_layout(MembershipLayout::graphml, small.result());
  // Node ids and names are escaped as in the XML name test. c belongs to no community, so it lists
  // none, has 0 memberships and has main community -1. With a tie between 0 and 7, a's main
  // community is 0.
  for (const char* line : {
           "<node id=\"a &amp;\"><data key=\"name\">a &amp;</data>"
           "<data key=\"communities\">0 7</data><data key=\"memberships\">2</data>"
           "<data key=\"main_community\">0</data></node>",
           "<node id=\"b&#9;\\xE9\"><data key=\"name\">b&#9;\\xE9</data>"
           "<data key=\"communities\">7</data><data key=\"memberships\">1</data>"
           "<data key=\"main_community\">7</data></node>",
           "<node id=\"c\"><data key=\"name\">c</data>"
           "<data key=\"communities\"></data><data key=\"memberships\">0</data>"
           "<data key=\"main_community\">-1</data></node>",
           "<edge source=\"a &amp;\" target=\"b&#9;\\xE9\"/>"}) {
    EXPECT_NE(graphml.find(line), std::string::npos) << line;
  }
  const std::string gexf = format_membership_layout(MembershipLayout::gexf, small.result());
  // In GEXF, the attribute values 0, 1 and 2 carry the communities, the membership count and the
  // main community, and edges are numbered from 0.
  EXPECT_NE(gexf.find("<node id=\"c\" label=\"c\">\n        <attvalues>\n"
                      "          <attvalue for=\"0\" value=\"\"/>\n"
                      "          <attvalue for=\"1\" value=\"0\"/>\n"
                      "          <attvalue for=\"2\" value=\"-1\"/>\n"),
            std::string::npos);
  EXPECT_NE(gexf.find("<edge id=\"0\" source=\"a &amp;\" target=\"b&#9;\\xE9\"/>"), std::string::npos);
}

}  // namespace
