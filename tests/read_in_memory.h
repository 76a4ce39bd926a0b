// Reading an edge list held in memory, for the reader's tests: straight from
// the text, or through the descriptor reader from a memory file, so that
// both ways of reading can be compared on the same bytes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "graph_unweighted.h"

// Options by what the reader's tests vary: comment characters (none given,
// or these), two fields only, and header lines skipped.
inline ReadOptions read_options(std::optional<std::string> comments, bool two_fields, std::uint64_t header) {
  ReadOptions options;
  options.comment_chars = comments;
  options.two_fields = two_fields;
  options.header_lines = header;
  return options;
}

struct Read {
  Graph graph;
  ReadOutcome outcome;
  std::string warnings;
};

inline Read read_text(const std::string& text, const ReadTuning& tuning = {}, const ReadOptions& options = {}) {
  Read r;
  std::ostringstream warnings;
  r.outcome = read_edge_list(std::string_view(text), r.graph, warnings, tuning, options);
  r.warnings = warnings.str();
  return r;
}

inline Read read_through_memfd(const std::string& text, const ReadTuning& tuning, const ReadOptions& options = {}) {
  Read r;
  const int fd = ::memfd_create("edges", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    ADD_FAILURE() << "memory file";
    r.outcome.error = ReadError::cannot_open;
  } else {
    std::ostringstream warnings;
    r.outcome = read_edge_list(fd, r.graph, warnings, tuning, options);
    r.warnings = warnings.str();
  }
  if (fd >= 0) ::close(fd);
  return r;
}
