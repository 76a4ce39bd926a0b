#include "reference_reader.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The lines of `text`: each ends at '\n', which is not part of it, and a '\r'
// right before that '\n' is dropped too. Bytes after the last '\n' are one
// more line, kept as they are.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

struct Split {
  ReadError error = ReadError::none;
  std::string first, second;
  bool third_field = false;
};

// Comma mode: the names are either side of the first comma.
Split split_at_comma(const std::string& line) {
  Split s;
  const std::size_t comma = line.find(',');
  if (comma == std::string::npos) {
    s.error = ReadError::lack_split_symbol;
  } else if (comma == 0) {
    s.error = ReadError::lack_first_node;
  } else if (comma == line.size() - 1) {
    s.error = ReadError::lack_second_node;
  } else {
    s.first = line.substr(0, comma);
    s.second = line.substr(comma + 1);
    s.third_field = s.second.find(',') != std::string::npos;
  }
  return s;
}

// Blank mode: the first name runs up to the first blank or tab, the second
// starts after the run of blanks and tabs that follows.
Split split_at_blanks(const std::string& line) {
  Split s;
  std::size_t end = 0;
  while (end < line.size() && !is_blank(line[end])) ++end;
  std::size_t start = end;
  while (start < line.size() && is_blank(line[start])) ++start;
  if (end == 0) {
    s.error = ReadError::lack_first_node;
  } else if (end == line.size()) {
    s.error = ReadError::lack_split_symbol;
  } else if (start == line.size()) {
    s.error = ReadError::lack_second_node;
  } else {
    s.first = line.substr(0, end);
    s.second = line.substr(start);
    for (char c : s.second) s.third_field = s.third_field || is_blank(c);
  }
  return s;
}

}  // namespace

ReferenceRead reference_read(std::string_view text, const std::optional<std::string>& comment_chars) {
  ReferenceRead r;
  const std::vector<std::string> lines = lines_of(text);
  auto is_comment = [&](const std::string& line) {
    return comment_chars && !line.empty() && comment_chars->find(line[0]) != std::string::npos;
  };
  // The line that chooses the separator: the first that is no comment.
  std::size_t first_data = 0;
  while (first_data < lines.size() && is_comment(lines[first_data])) ++first_data;
  // Without such a line the input reads as one empty line in comma mode,
  // right after the last one.
  if (first_data == lines.size()) {
    r.error = ReadError::lack_split_symbol;
    r.error_line = lines.size() + 1;
    return r;
  }
  if (!comment_chars && !lines[0].empty() && (lines[0][0] == '#' || lines[0][0] == '%')) {
    r.warnings = std::string("!!!Data warning, line 1 may be a comment line; -comment '") + lines[0][0] +
                 "' would skip it\n";
  }
  const bool comma_mode = lines[first_data].find(',') != std::string::npos;
  std::map<std::string, std::uint32_t> ids;
  std::vector<std::set<std::uint32_t>> neighbours;
  auto id_of = [&](const std::string& name) {
    const auto [at, is_new] = ids.emplace(name, static_cast<std::uint32_t>(r.names.size()));
    if (is_new) {
      r.names.push_back(name);
      neighbours.emplace_back();
    }
    return at->second;
  };
  bool weighted_warned = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::uint64_t number = i + 1;
    if (is_comment(lines[i])) continue;
    const Split s = comma_mode ? split_at_comma(lines[i]) : split_at_blanks(lines[i]);
    if (s.error != ReadError::none) {
      r.error = s.error;
      r.error_line = number;
      r.names.clear();
      return r;
    }
    if (s.third_field && !weighted_warned) {
      // Blank mode has always printed two blanks before "may".
      r.warnings += "!!!Data warning, line " + std::to_string(number) +
                    (comma_mode ? " may" : "  may") + " be a weighted format data\n";
      weighted_warned = true;
    }
    if (s.first == s.second) continue;  // names a node twice: no edge, no node
    const std::uint32_t a = id_of(s.first);
    const std::uint32_t b = id_of(s.second);
    neighbours[a].insert(b);
    neighbours[b].insert(a);
  }
  std::uint64_t ends = 0;
  for (const std::set<std::uint32_t>& set : neighbours) {
    r.lists.emplace_back(set.begin(), set.end());
    ends += set.size();
  }
  r.edge_count = ends / 2;
  return r;
}

namespace {

std::string shown(std::string_view bytes) {
  std::ostringstream out;
  out << '"';
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out << c;
    } else {
      static const char kHex[] = "0123456789abcdef";
      out << "\\x" << kHex[c >> 4] << kHex[c & 15];
    }
  }
  out << '"';
  return out.str();
}

}  // namespace

std::string reference_difference(const ReferenceRead& expected, const Graph& graph,
                                 const ReadOutcome& outcome, const std::string& warnings) {
  std::ostringstream out;
  if (outcome.error != expected.error || outcome.line != expected.error_line) {
    out << "error " << static_cast<int>(outcome.error) << " at line " << outcome.line
        << ", expected " << static_cast<int>(expected.error) << " at line "
        << expected.error_line;
    return out.str();
  }
  if (warnings != expected.warnings) {
    return "warnings " + shown(warnings) + ", expected " + shown(expected.warnings);
  }
  if (expected.error != ReadError::none) return "";
  const std::size_t n = expected.names.size();
  if (graph.node_count != n || graph.id_to_name.size() != n || graph.adjacency.size() != n) {
    out << "node count " << graph.node_count << " (names " << graph.id_to_name.size()
        << ", lists " << graph.adjacency.size() << "), expected " << n;
    return out.str();
  }
  for (std::size_t v = 0; v < n; ++v) {
    const NodeId id = static_cast<NodeId>(v);
    if (graph.id_to_name[id] != expected.names[v]) {
      out << "name of " << v << ": " << shown(graph.id_to_name[id]) << ", expected "
          << shown(expected.names[v]);
      return out.str();
    }
    const NeighbourRange list = graph.adjacency[id];
    if (!std::equal(list.begin(), list.end(), expected.lists[v].begin(), expected.lists[v].end())) {
      out << "neighbours of " << v << " differ:";
      for (NodeId w : list) out << ' ' << w;
      out << "; expected";
      for (std::uint32_t w : expected.lists[v]) out << ' ' << w;
      return out.str();
    }
  }
  if (graph.edge_count != expected.edge_count) {
    out << "edge count " << graph.edge_count << ", expected " << expected.edge_count;
    return out.str();
  }
  return "";
}
