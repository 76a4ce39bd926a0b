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

bool is_line_end_blank(char c) { return is_blank(c) || c == '\r'; }

std::string without_end_blanks(std::string line) {
  while (!line.empty() && is_line_end_blank(line.back())) line.pop_back();
  return line;
}

struct Split {
  ReadError error = ReadError::none;
  std::string first, second;
  bool third_field = false;
};

// Comma mode: the names are either side of the first comma; with two fields
// the second ends at the next comma.
Split split_at_comma(const std::string& line, bool two_fields) {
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
    const std::size_t next = s.second.find(',');
    s.third_field = next != std::string::npos;
    if (two_fields) {
      s.second = s.second.substr(0, next);
      s.third_field = false;
      if (s.second.empty()) s.error = ReadError::lack_second_node;
    }
  }
  return s;
}

// Blank mode: the first name runs up to the first blank or tab, the second
// starts after the run of blanks and tabs that follows (and with two fields
// ends at the next blank or tab).
Split split_at_blanks(const std::string& line, bool two_fields) {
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
    std::size_t next = 0;
    while (next < s.second.size() && !is_blank(s.second[next])) ++next;
    s.third_field = next < s.second.size();
    if (two_fields) {
      s.second.resize(next);
      s.third_field = false;
    }
  }
  return s;
}

// The lines the parser sees (header, comment and, with two fields, blank
// lines left out), with their numbers, each as the parser takes it.
std::vector<std::pair<std::uint64_t, std::string>> data_lines(const std::vector<std::string>& lines,
                                                              const ReadOptions& options) {
  std::vector<std::pair<std::uint64_t, std::string>> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (i < options.header_lines) continue;
    if (options.comment_chars && !line.empty() && options.comment_chars->find(line[0]) != std::string::npos) {
      continue;
    }
    const std::string taken = options.two_fields ? without_end_blanks(line) : line;
    if (options.two_fields && taken.empty()) continue;
    kept.emplace_back(i + 1, taken);
  }
  return kept;
}

}  // namespace

ReferenceRead reference_read(std::string_view text, const ReadOptions& options) {
  ReferenceRead r;
  const std::vector<std::string> lines = lines_of(text);
  const auto kept = data_lines(lines, options);
  // Without a data line the input reads as one empty line in comma mode,
  // right after the last one.
  if (kept.empty()) {
    r.error = ReadError::lack_split_symbol;
    r.error_line = lines.size() + 1;
    return r;
  }
  const std::string& first_line = kept[0].second;
  if (!options.comment_chars && !first_line.empty() && (first_line[0] == '#' || first_line[0] == '%')) {
    r.warnings = "!!!Data warning, line " + std::to_string(kept[0].first) + " may be a comment line; -comment '" +
                 first_line[0] + "' would skip it\n";
  }
  const bool comma_mode = first_line.find(',') != std::string::npos;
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
  for (const auto& [number, line] : kept) {
    const Split s = comma_mode ? split_at_comma(line, options.two_fields) : split_at_blanks(line, options.two_fields);
    if (s.error != ReadError::none) {
      r.error = s.error;
      r.error_line = number;
      if (without_end_blanks(line).empty()) r.error_hint = "Hint: " + options.two_fields_option + " skips blank lines";
      r.names.clear();
      return r;
    }
    if (s.third_field && !weighted_warned) {
      // Blank mode has always printed two blanks before "may".
      r.warnings += "!!!Data warning, line " + std::to_string(number) + (comma_mode ? " may" : "  may") +
                    " be a weighted format data\n!!!Hint: " + options.two_fields_option +
                    " reads only the first two fields of each line\n";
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
  if (outcome.error != expected.error || outcome.line != expected.error_line || outcome.hint != expected.error_hint) {
    out << "error " << static_cast<int>(outcome.error) << " at line " << outcome.line
        << " (hint " << shown(outcome.hint) << "), expected " << static_cast<int>(expected.error) << " at line "
        << expected.error_line << " (hint " << shown(expected.error_hint) << ")";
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
