// How one edge-list line is cut into two names: the one rule that the
// one-process reader and the distributed reader both apply, each rank of the
// latter to lines whose mode and line number are known only after the ranks
// have agreed on them.
#pragma once

#include <cstdint>
#include <string_view>

#include "graph_unweighted.h"  // ReadError

namespace line_cut {

inline bool is_separator(char c) { return c == ' ' || c == '\t'; }

// Blanks, tabs and a carriage return at the end: what -twofields ignores.
inline std::string_view without_end_blanks(std::string_view text) {
  while (!text.empty() && (is_separator(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

struct Cut {
  ReadError error = ReadError::none;
  std::string_view first, second;
  bool extra_fields = false;  // the weighted-format warning's condition
};

// `look_for_extra_fields` false leaves extra_fields unset, for a reader that
// has warned already and needs no more scans of the rest of the line.
inline Cut cut_comma(std::string_view text, bool two_fields, bool look_for_extra_fields = true) {
  Cut cut;
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return {ReadError::lack_split_symbol, {}, {}, false};
  if (comma == 0) return {ReadError::lack_first_node, {}, {}, false};
  if (comma + 1 == text.size()) return {ReadError::lack_second_node, {}, {}, false};
  cut.first = text.substr(0, comma);
  cut.second = text.substr(comma + 1);
  if (two_fields) {
    cut.second = cut.second.substr(0, cut.second.find(','));
    if (cut.second.empty()) return {ReadError::lack_second_node, {}, {}, false};
  } else if (look_for_extra_fields) {
    cut.extra_fields = cut.second.find(',') != std::string_view::npos;
  }
  return cut;
}

inline Cut cut_blank(std::string_view text, bool two_fields) {
  Cut cut;
  std::size_t end = 0;
  while (end < text.size() && !is_separator(text[end])) ++end;
  if (end == 0) return {ReadError::lack_first_node, {}, {}, false};
  if (end == text.size()) return {ReadError::lack_split_symbol, {}, {}, false};
  std::size_t start = end;
  while (start < text.size() && is_separator(text[start])) ++start;
  if (start == text.size()) return {ReadError::lack_second_node, {}, {}, false};
  std::size_t second_end = start;
  while (second_end < text.size() && !is_separator(text[second_end])) ++second_end;
  cut.first = text.substr(0, end);
  cut.second = two_fields ? text.substr(start, second_end - start) : text.substr(start);
  cut.extra_fields = !two_fields && second_end < text.size();
  return cut;
}

// What the options make of a line before it is cut: skipped (a header line,
// a comment, a blank line under -twofields), or the text to cut, which
// -twofields has trimmed at its end.
struct LineRules {
  std::uint64_t header_lines = 0;
  bool two_fields = false;
  bool comment_start[256] = {};

  explicit LineRules(const ReadOptions& options)
      : header_lines(options.header_lines), two_fields(options.two_fields) {
    if (options.comment_chars) {
      for (const char c : *options.comment_chars) comment_start[static_cast<unsigned char>(c)] = true;
    }
  }
  // False when line `number` (from 1) is skipped; else `text` is what to cut.
  bool keeps(std::uint64_t number, std::string_view& text) const {
    if (number <= header_lines) return false;
    if (two_fields) {
      text = without_end_blanks(text);
      if (text.empty()) return false;
    }
    return text.empty() || !comment_start[static_cast<unsigned char>(text[0])];
  }
};

}  // namespace line_cut
