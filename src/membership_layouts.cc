/*
 * Writes the final communities in three layouts (soft lines, GEXF, GraphML) through one path that
 * is generic in its sink: write_layout picks the layout, and the same writer fills a string or a
 * file written atomically. Coefficients are matched to memberships by position, counted community
 * by community in member order. The two XML layouts share for_each_node, which first regroups the
 * memberships by node, and for_each_edge, which turns every name into XML text once before any
 * edge is written.
 */
#include "membership_layouts.h"

#include <cstdint>

#include "output_sink.h"
#include "xml_text.h"

namespace {

template <class Sink>
void write_soft(const MembershipResult& r, Sink& sink) {
  // k runs over all memberships in the same order as the coefficients were made, so
  // coefficients[k] is this member's; a line reads like 3, tab, 0.5, tab, the node's name.
  std::size_t k = 0;
  for (std::size_t c = 0; c < r.coms.size(); ++c) {
    for (const NodeId* m = r.coms.members_begin(c); m != r.coms.members_end(c); ++m, ++k) {
      sink.append_number(r.coms.label(c));
      sink.append_char('\t');
      sink.append_double(r.coefficients[k]);
      sink.append_char('\t');
      sink.append(r.names[*m]);
      sink.append_char('\n');
    }
  }
}

// Every node's memberships, labels ascending, with their coefficients.
class NodeMemberships {
 public:
  // A counting sort by node: each member adds one at begin_[v + 1], and the prefix sums then make
  // begin_[v] the start of node v's run. Example: node 0 in two communities and node 1 in one give
  // counts 0, 2, 1 and starts 0, 2, 3.
  explicit NodeMemberships(const MembershipResult& r) : begin_(r.names.size() + 1, 0) {
    const CommunityMap& coms = r.coms;
    for (std::size_t c = 0; c < coms.size(); ++c) {
      for (const NodeId* m = coms.members_begin(c); m != coms.members_end(c); ++m) ++begin_[*m + 1];
    }
    for (std::size_t v = 0; v + 1 < begin_.size(); ++v) begin_[v + 1] += begin_[v];
    labels_.resize(begin_.back());
    coefficients_.resize(begin_.back());
    // Each node's next free place, moved on as its entries are placed; k again pairs each
    // membership with its coefficient.
    std::vector<std::uint64_t> cursor(begin_.begin(), begin_.end() - 1);
    std::size_t k = 0;
    for (std::size_t c = 0; c < coms.size(); ++c) {
      for (const NodeId* m = coms.members_begin(c); m != coms.members_end(c); ++m, ++k) {
        labels_[cursor[*m]] = coms.label(c);
        coefficients_[cursor[*m]++] = r.coefficients[k];
      }
    }
  }
  std::uint64_t count(NodeId v) const { return begin_[v + 1] - begin_[v]; }

  // The three attributes as attribute text, each into its own string.
  void describe(NodeId v, std::string& communities, std::string& count_text, std::string& main) const {
    communities.clear();
    // The first entry wins ties, since only a strictly larger coefficient replaces it; a node
    // without memberships gets main community -1.
    std::uint64_t best = begin_[v];
    for (std::uint64_t e = begin_[v]; e < begin_[v + 1]; ++e) {
      if (e > begin_[v]) communities += ' ';
      communities += std::to_string(labels_[e]);
      if (coefficients_[e] > coefficients_[best]) best = e;
    }
    count_text = std::to_string(count(v));
    main = count(v) == 0 ? "-1" : std::to_string(labels_[best]);
  }

 private:
  std::vector<std::uint64_t> begin_;
  std::vector<Label> labels_;
  std::vector<double> coefficients_;
};

struct NodeText {
  std::string name, communities, count, main;
};

// Each node in id order, with its name and attributes as XML text.
template <class Visit>
void for_each_node(const MembershipResult& r, const Visit& visit) {
  // The regrouping is built once per call, and one NodeText is reused, so its strings keep their
  // room from node to node.
  const NodeMemberships memberships(r);
  NodeText t;
  for (std::size_t v = 0; v < r.names.size(); ++v) {
    t.name.clear();
    append_xml_name(r.names[static_cast<NodeId>(v)], t.name);
    memberships.describe(static_cast<NodeId>(v), t.communities, t.count, t.main);
    visit(t);
  }
}

// Each edge once, from its smaller end, in node order, with the names of
// its ends as XML text (each name made XML text once: about the size of the
// names).
template <class Visit>
void for_each_edge(const MembershipResult& r, const Visit& visit) {
  std::string text;
  std::vector<std::size_t> ends(1, 0);
  for (std::size_t v = 0; v < r.names.size(); ++v) {
    // Node v's XML name lies in text between ends[v] and ends[v + 1].
    append_xml_name(r.names[static_cast<NodeId>(v)], text);
    ends.push_back(text.size());
  }
  const std::string_view all(text);
  auto name = [&](std::size_t v) { return all.substr(ends[v], ends[v + 1] - ends[v]); };
  for (std::size_t u = 0; u < r.adjacency.size(); ++u) {
    for (const NodeId w : r.adjacency[static_cast<NodeId>(u)]) {
      // Only the larger neighbour is visited, so each undirected edge is written once; an edge
      // from a node to itself is not written.
      if (w > u) visit(name(u), name(w));
    }
  }
}

template <class Sink>
void append_all(Sink& sink, std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) sink.append(part);
}

template <class Sink>
void write_gexf(const MembershipResult& r, Sink& sink) {
  sink.append(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gexf xmlns=\"http://www.gexf.net/1.2draft\" version=\"1.2\">\n"
      "  <graph mode=\"static\" defaultedgetype=\"undirected\">\n"
      "    <attributes class=\"node\">\n"
      "      <attribute id=\"0\" title=\"communities\" type=\"string\"/>\n"
      "      <attribute id=\"1\" title=\"memberships\" type=\"long\"/>\n"
      "      <attribute id=\"2\" title=\"main_community\" type=\"long\"/>\n"
      "    </attributes>\n"
      "    <nodes>\n");
  for_each_node(r, [&](const NodeText& t) {
    append_all(sink, {"      <node id=\"", t.name, "\" label=\"", t.name, "\">\n        <attvalues>\n",
                      "          <attvalue for=\"0\" value=\"", t.communities, "\"/>\n",
                      "          <attvalue for=\"1\" value=\"", t.count, "\"/>\n",
                      "          <attvalue for=\"2\" value=\"", t.main, "\"/>\n",
                      "        </attvalues>\n      </node>\n"});
  });
  sink.append("    </nodes>\n    <edges>\n");
  // GEXF edge ids count from 0 in the order the edges are written.
  std::uint64_t id = 0;
  for_each_edge(r, [&](std::string_view source, std::string_view target) {
    sink.append("      <edge id=\"");
    sink.append_number(id++);
    append_all(sink, {"\" source=\"", source, "\" target=\"", target, "\"/>\n"});
  });
  sink.append("    </edges>\n  </graph>\n</gexf>\n");
}

template <class Sink>
void write_graphml(const MembershipResult& r, Sink& sink) {
  sink.append(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n"
      "  <key id=\"name\" for=\"node\" attr.name=\"name\" attr.type=\"string\"/>\n"
      "  <key id=\"communities\" for=\"node\" attr.name=\"communities\" attr.type=\"string\"/>\n"
      "  <key id=\"memberships\" for=\"node\" attr.name=\"memberships\" attr.type=\"long\"/>\n"
      "  <key id=\"main_community\" for=\"node\" attr.name=\"main_community\" attr.type=\"long\"/>\n"
      "  <graph id=\"G\" edgedefault=\"undirected\">\n");
  for_each_node(r, [&](const NodeText& t) {
    append_all(sink, {"    <node id=\"", t.name, "\"><data key=\"name\">", t.name,
                      "</data><data key=\"communities\">", t.communities,
                      "</data><data key=\"memberships\">", t.count, "</data><data key=\"main_community\">",
                      t.main, "</data></node>\n"});
  });
  for_each_edge(r, [&](std::string_view source, std::string_view target) {
    append_all(sink, {"    <edge source=\"", source, "\" target=\"", target, "\"/>\n"});
  });
  sink.append("  </graph>\n</graphml>\n");
}

template <class Sink>
void write_layout(MembershipLayout layout, const MembershipResult& r, Sink& sink) {
  switch (layout) {
    case MembershipLayout::soft: write_soft(r, sink); break;
    case MembershipLayout::gexf: write_gexf(r, sink); break;
    case MembershipLayout::graphml: write_graphml(r, sink); break;
  }
}

}  // namespace

std::string format_membership_layout(MembershipLayout layout, const MembershipResult& result) {
  // The same writer as for files, with a sink that collects the text into the returned string.
  return format_with([&](auto& sink) { write_layout(layout, result, sink); });
}

FileStatus write_membership_file(const std::string& path, MembershipLayout layout,
                                 const MembershipResult& result) {
  // The layout is written through a sink on the descriptor that write_file_atomically provides,
  // and its FileStatus is what the caller gets.
  return write_file_atomically(
      path, [&](int fd) { return write_with(fd, [&](auto& sink) { write_layout(layout, result, sink); }); });
}
