// Edge-list reader: streams the input in large blocks, cuts each line into two
// names, gives names ids in order of first appearance, and builds the sorted,
// duplicate-free CSR adjacency once at the end.
#include "graph_unweighted.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <memory>
#include <iostream>
#include <optional>
#include <string>

#include "adjacency_build.h"
#include "failure.h"
#include "input_stream.h"
#include "line_cut.h"
#include "line_loop.h"
#include "messages.h"
#include "number_index.h"
#include "number_line.h"
#include "progress.h"

namespace {

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

using line_cut::without_end_blanks;

// The graph's lists and counts from the stored edges, once the names have
// their ids; the index of names is no longer needed, and the names take
// the room they will keep.
void build_lists(Graph& graph, std::size_t n, EdgeStore& edges, const ListBuild& how) {
  graph.name_to_id.release();
  graph.id_to_name.seal();
  graph.edge_count = build_adjacency(graph.adjacency, n, edges, how);
  graph.node_count = static_cast<std::uint32_t>(n);
}

// A line whose names wait for their ids: each name's key is its value when
// it is a number the number index keeps, else its hash.
struct PendingLine {
  std::string_view names[2];
  std::uint64_t keys[2];
  bool is_number[2];
  std::uint64_t line;
};

class EdgeListParser {
 public:
  EdgeListParser(Graph& graph, std::ostream& warnings, const ReadTuning& tuning, const ReadOptions& options)
      : graph_(graph),
        warnings_(warnings),
        warn_comment_like_(!options.comment_chars),
        two_fields_(options.two_fields),
        header_lines_(options.header_lines),
        has_line_options_(options.two_fields || options.header_lines > 0),
        two_fields_option_(options.two_fields_option),
        numbers_apart_(tuning.numeric_names),
        list_build_{tuning.build_in_place, tuning.move_edge_pages, tuning.fill_on_two_lanes},
        most_names_(tuning.most_names),
        edges_(tuning.edge_chunk),
        edge_ends_(options.edge_ends),
        phases_(options.phases),
        fetch_names_ahead_(tuning.fetch_names_ahead),
        quick_number_lines_(tuning.numeric_names && tuning.quick_number_lines),
        compact_number_batches_(tuning.compact_number_batches) {
    graph_.name_to_id.set_most_names(most_names_);
    if (numbers_apart_) graph_.name_to_id.leave_numbers_out();
    if (options.comment_chars) {
      for (const char c : *options.comment_chars) is_comment_start_[static_cast<unsigned char>(c)] = true;
    }
  }

  // Handles one line (without its line end). Returns false and sets the
  // outcome when the line stops the run. The line's names are resolved later,
  // in a batch: `text` must stay valid until resolve_batch().
  bool line(std::string_view text) {
    ++line_number_;
    if (has_line_options_ && skipped_by_line_options(text)) return true;
    if (!text.empty() && is_comment_start_[static_cast<unsigned char>(text[0])]) return true;
    if (!mode_chosen_) {
      if (warn_comment_like_ && !text.empty() && (text[0] == '#' || text[0] == '%')) {
        warn_comment_like(text[0]);
      }
      comma_mode_ = text.find(',') != std::string_view::npos;
      mode_chosen_ = true;
    }
    std::string_view first, second;
    if (comma_mode_ ? !split_comma(text, first, second) : !split_blank(text, first, second)) {
      // A pending line may hold an earlier error.
      ReadOutcome split_error = outcome_;
      if (without_end_blanks(text).empty()) split_error.hint = messages::hint_blank_line(two_fields_option_);
      if (resolve_batch()) outcome_ = split_error;
      return false;
    }
    PendingLine p{{first, second}, {}, {}, line_number_};
    for (int k = 0; k < 2; ++k) p.is_number[k] = key_of(p.names[k], p.keys[k]);
    // A self-loop line adds nothing. Numbers are equal when their values
    // are, and a number never equals a name that is none.
    if (p.is_number[0] || p.is_number[1] ? p.is_number[0] == p.is_number[1] && p.keys[0] == p.keys[1]
                                         : first == second) {
      return true;
    }
    return pend(p);
  }

  // Takes the complete lines of `text` from `start` on for as long as they
  // are two numbers and a separator, which need no other step of line();
  // returns where the first other line starts, or npos when a line stops
  // the reading.
  std::size_t quick_lines(std::string_view text, std::size_t start) {
    if (!quick_number_lines_ || !mode_chosen_ || line_number_ < header_lines_) return start;
    const char* const end = text.data() + text.size();
    const char* at = text.data() + start;
    number_line::Number n[2];
    while (at < end && !is_comment_start_[static_cast<unsigned char>(*at)]) {
      const char* const next = number_line::take_line(at, end, comma_mode_, n);
      if (next == nullptr) break;
      at = next;
      ++line_number_;
      if (n[0].value == n[1].value) continue;  // a self-loop adds nothing
      numbers_.prefetch(n[0].value);
      numbers_.prefetch(n[1].value);
      if (compact_number_batches_) {
        // Ids follow the lines' order: lines pending the general way first.
        if (!batch_.empty() && !resolve_batch()) return std::string_view::npos;
        numbered_[numbered_count_++] = {{n[0].value, n[1].value}, line_number_};
        if (numbered_count_ == kBatch && !resolve_numbered()) return std::string_view::npos;
        continue;
      }
      const PendingLine p{{{n[0].first, n[0].size}, {n[1].first, n[1].size}},
                          {n[0].value, n[1].value},
                          {true, true},
                          line_number_};
      if (!pend(p)) return std::string_view::npos;
    }
    if (numbered_count_ > 0 && !resolve_numbered()) return std::string_view::npos;
    return static_cast<std::size_t>(at - text.data());
  }

  // Gives ids to the values of the waiting lines of two numbers, in line
  // order, as resolve_pending() does for the others.
  bool resolve_numbered() {
    const double start = phases_ ? seconds_now() : 0;
    bool resolved = true;
    for (std::size_t i = 0; i < numbered_count_ && resolved; ++i) {
      const NumberedLine& q = numbered_[i];
      const auto a = numbers_.find_or_insert(q.values[0], graph_.id_to_name, most_names_);
      const auto b = a ? numbers_.find_or_insert(q.values[1], graph_.id_to_name, most_names_) : a;
      if (!b) {
        outcome_ = {ReadError::too_many_nodes, q.line, {}, {}};
        resolved = false;
        break;
      }
      edges_.push(*a, *b);
      if (edge_ends_) edge_ends_->insert(edge_ends_->end(), {*a, *b});
    }
    numbered_count_ = 0;
    if (phases_) phases_->ids += seconds_now() - start;
    return resolved;
  }

  // Queues a line for its ids; a full batch is resolved at once.
  bool pend(const PendingLine& p) {
    batch_.push_back(p);
    if (batch_.size() == kBatch) return resolve_batch();
    return true;
  }

  // The name's key, and whether it is a number: its value then, else its
  // hash. Its slot is fetched meanwhile.
  bool key_of(std::string_view name, std::uint64_t& key) const {
    if (numbers_apart_ && canonical_number(name, key)) {
      numbers_.prefetch(key);
      return true;
    }
    key = hash_name(name);
    graph_.name_to_id.prefetch(key);
    return false;
  }

  std::optional<NodeId> id_of(const PendingLine& p, int k) {
    if (p.is_number[k]) return numbers_.find_or_insert(p.keys[k], p.names[k], graph_.id_to_name, most_names_);
    return graph_.name_to_id.find_or_insert(p.names[k], p.keys[k], graph_.id_to_name);
  }

  // Gives ids to the pending lines' names, in line order so that ids follow
  // first appearance. Batching lets the slot lookups overlap in memory.
  bool resolve_batch() {
    if (!phases_) return resolve_pending();
    const double start = seconds_now();
    const bool resolved = resolve_pending();
    phases_->ids += seconds_now() - start;
    return resolved;
  }

  // Names longer than eight bytes are compared with the name their slot
  // holds: where that name lies and then its bytes are fetched for the
  // whole batch first, a step ahead of their use.
  void fetch_long_names() {
    NodeId likely[kBatch][2];
    std::size_t count = 0;
    for (const PendingLine& p : batch_) {
      for (int k = 0; k < 2; ++k) {
        const auto id = !p.is_number[k] && p.names[k].size() > 8
                            ? graph_.name_to_id.likely_id(p.names[k], p.keys[k])
                            : std::nullopt;
        likely[count][k] = id ? *id : kNoName;
        if (id) graph_.id_to_name.prefetch_place(*id);
      }
      ++count;
    }
    for (std::size_t i = 0; i < count; ++i) {
      for (int k = 0; k < 2; ++k) {
        if (likely[i][k] != kNoName) graph_.id_to_name.prefetch_bytes(likely[i][k]);
      }
    }
  }

  bool resolve_pending() {
    if (fetch_names_ahead_) fetch_long_names();
    for (const PendingLine& p : batch_) {
      const auto a = id_of(p, 0);
      const auto b = a ? id_of(p, 1) : a;
      if (!b) {
        batch_.clear();
        outcome_ = {ReadError::too_many_nodes, p.line, {}, {}};
        return false;
      }
      edges_.push(*a, *b);
      if (edge_ends_) edge_ends_->insert(edge_ends_->end(), {*a, *b});
    }
    batch_.clear();
    return true;
  }

  // The input ended. An input without any line reads as one empty line in
  // comma mode, which is an error that no option mends.
  bool finish_input() {
    if (mode_chosen_) return resolve_batch();
    // Skipped lines alone count as no line: the empty line comes after them.
    ++line_number_;
    return stop(ReadError::lack_split_symbol);
  }

  bool flush() { return resolve_batch(); }

  // -header and -twofields: whether the line is skipped; -twofields also
  // trims the blanks at its end.
  bool skipped_by_line_options(std::string_view& text) const {
    if (line_number_ <= header_lines_) return true;
    if (!two_fields_) return false;
    text = without_end_blanks(text);
    return text.empty();
  }

  ReadOutcome outcome() const { return outcome_; }
  std::uint64_t lines() const { return line_number_; }
  void build() {
    numbers_.release();
    build_lists(graph_, graph_.id_to_name.size(), edges_, list_build_);
  }

 private:
  bool stop(ReadError error) {
    outcome_ = {error, line_number_, {}, {}};
    return false;
  }

  bool split_comma(std::string_view text, std::string_view& first, std::string_view& second) {
    return take(line_cut::cut_comma(text, two_fields_, !warned_), first, second, messages::kWeightedCommaMode);
  }

  bool split_blank(std::string_view text, std::string_view& first, std::string_view& second) {
    return take(line_cut::cut_blank(text, two_fields_), first, second, messages::kWeightedBlankMode);
  }

  // The names of a cut line, or the error that stops reading; the first line
  // with fields beyond the two gets the weighted-format warning.
  bool take(const line_cut::Cut& cut, std::string_view& first, std::string_view& second,
            std::string_view warning_ending) {
    if (cut.error != ReadError::none) return stop(cut.error);
    first = cut.first;
    second = cut.second;
    if (cut.extra_fields && !warned_) warn(warning_ending);
    return true;
  }

  void warn_comment_like(char first) {
    clear_status_line();
    warnings_ << messages::comment_like_warning(line_number_, first) << '\n' << std::flush;
  }

  // The weighted-format warning, and the option that reads such lines.
  void warn(std::string_view ending) {
    warned_ = true;
    clear_status_line();
    warnings_ << messages::data_warning(line_number_, ending) << '\n'
              << messages::hint_extra_fields(two_fields_option_) << '\n'
              << std::flush;
  }

  Graph& graph_;
  std::ostream& warnings_;
  bool mode_chosen_ = false;
  bool comma_mode_ = true;
  bool warned_ = false;
  const bool warn_comment_like_;  // no comment characters were given
  const bool two_fields_;
  const std::uint64_t header_lines_;
  const bool has_line_options_;
  const std::string two_fields_option_;
  bool is_comment_start_[256] = {};
  std::uint64_t line_number_ = 0;
  ReadOutcome outcome_;
  const bool numbers_apart_;  // canonical numbers go to numbers_, not to the graph's index
  const ListBuild list_build_;
  const std::uint64_t most_names_;
  NumberIndex numbers_;
  EdgeStore edges_;
  std::vector<NodeId>* const edge_ends_;
  ReadPhases* const phases_;
  static constexpr std::size_t kBatch = 32;
  static constexpr NodeId kNoName = UINT32_MAX;
  const bool fetch_names_ahead_;
  const bool quick_number_lines_;  // lines of two numbers skip the general cut
  const bool compact_number_batches_;
  std::vector<PendingLine> batch_;
  // Lines of two numbers waiting for their ids, when compact_number_batches_.
  struct NumberedLine {
    std::uint64_t values[2];
    std::uint64_t line;
  };
  NumberedLine numbered_[kBatch];
  std::size_t numbered_count_ = 0;
};

// The outcome of feeding the parser: its own when a line stopped it.
ReadOutcome outcome_of(const LineLoopResult& fed, const EdgeListParser& parser) {
  switch (fed.end) {
    case LineLoopEnd::done: return {};
    case LineLoopEnd::stopped: return parser.outcome();
    case LineLoopEnd::cannot_open: return {ReadError::cannot_open, 0, fed.reason, {}};
    case LineLoopEnd::cannot_read: break;
  }
  return {ReadError::cannot_read, 0, fed.reason, {}};
}

// Feeds `parser` the lines of `fd`, read in blocks of `block` bytes.
ReadOutcome feed_lines(int fd, EdgeListParser& parser, std::size_t block, const ReadOptions& options) {
  struct stat info {};
  const std::uint64_t total = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : 0;
  InputStream input(fd, options.detect_compression);
  const LineLoopResult fed = feed_stream_lines(input, block, parser, [&] {
    if (options.progress) options.progress->reading(input.raw_bytes_read(), total, parser.lines());
  });
  if (fed.end == LineLoopEnd::done && !parser.finish_input()) return parser.outcome();
  return outcome_of(fed, parser);
}

}  // namespace

ReadOutcome read_edge_list(int fd, Graph& graph, std::ostream& warnings, const ReadTuning& tuning,
                           const ReadOptions& options) {
  EdgeListParser parser(graph, warnings, tuning, options);
  const double start = seconds_now();
  const ReadOutcome outcome = feed_lines(fd, parser, tuning.block_size > 0 ? tuning.block_size : 1, options);
  const double text_end = seconds_now();
  if (outcome.error == ReadError::none) {
    if (options.progress) options.progress->stage("building the neighbour lists");
    parser.build();
  }
  if (options.phases) {
    options.phases->text = text_end - start;
    options.phases->build = seconds_now() - text_end;
  }
  return outcome;
}

ReadOutcome read_edge_list(std::string_view text, Graph& graph, std::ostream& warnings,
                           const ReadTuning& tuning, const ReadOptions& options) {
  EdgeListParser parser(graph, warnings, tuning, options);
  const LineLoopResult fed = feed_text_lines(text, parser);
  if (fed.end != LineLoopEnd::done || !parser.finish_input()) return parser.outcome();
  parser.build();
  return {};
}

namespace {

std::string message_line(const ReadOutcome& outcome, std::string_view path) {
  switch (outcome.error) {
    case ReadError::lack_split_symbol: return messages::data_error(outcome.line, messages::kLackSplitSymbol);
    case ReadError::lack_first_node: return messages::data_error(outcome.line, messages::kLackFirstNode);
    case ReadError::lack_second_node: return messages::data_error(outcome.line, messages::kLackSecondNode);
    case ReadError::too_many_nodes: return messages::data_error(outcome.line, " " + messages::too_many_node_names());
    case ReadError::cannot_open: return messages::cannot_open_file(path, outcome.reason);
    case ReadError::cannot_read: return messages::cannot_read_file(path, outcome.reason);
    case ReadError::none: break;
  }
  return std::string();
}

}  // namespace

std::string read_error_message(const ReadOutcome& outcome, std::string_view path) {
  const std::string line = message_line(outcome, path);
  return outcome.hint.empty() ? line : line + "\n" + outcome.hint;
}

Graph::Graph(const char* path, bool weighted, const ReadOptions& options) {
  (void)weighted;  // the weighted variant of the format is not part of this program
  const std::string shown = path ? path : "";
  const bool standard_input = shown == "-";
  errno = ENOENT;  // what an absent path is told as
  const int fd = standard_input ? STDIN_FILENO : path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) fail_input(read_error_message({ReadError::cannot_open, 0, std::strerror(errno), {}}, shown));
  const ReadOutcome outcome = read_edge_list(fd, *this, std::cerr, {}, options);
  if (!standard_input) ::close(fd);
  if (outcome.error != ReadError::none) fail_input(read_error_message(outcome, shown));
}

Graph graph_from_numbered_edges(std::uint32_t node_count, const std::vector<NodeId>& ends) {
  Graph graph;
  const ReadTuning tuning;
  EdgeStore edges(tuning.edge_chunk);
  for (std::size_t e = 0; e + 1 < ends.size(); e += 2) edges.push(ends[e], ends[e + 1]);
  build_lists(graph, node_count, edges, {tuning.build_in_place, tuning.move_edge_pages, tuning.fill_on_two_lanes});
  return graph;
}

Graph graph_from_edges(std::uint32_t node_count,
                       const std::vector<std::pair<NodeId, NodeId>>& edges) {
  Graph graph;
  std::vector<std::uint64_t> degree(node_count, 0);
  for (const auto& [a, b] : edges) {
    if (a == b) continue;
    ++degree[a];
    ++degree[b];
  }
  Adjacency& adj = graph.adjacency;
  adj.offsets.assign(node_count + std::size_t{1}, 0);
  for (std::size_t v = 0; v < node_count; ++v) adj.offsets[v + 1] = adj.offsets[v] + degree[v];
  UnsetPagedVector<NodeId> targets(adj.offsets[node_count]);
  std::vector<std::uint64_t> cursor(adj.offsets.begin(), adj.offsets.end() - 1);
  for (const auto& [a, b] : edges) {
    if (a == b) continue;
    targets[cursor[a]++] = b;
    targets[cursor[b]++] = a;
  }
  std::uint64_t write = 0;
  for (std::size_t v = 0; v < node_count; ++v) {
    auto first = targets.begin() + static_cast<std::ptrdiff_t>(adj.offsets[v]);
    auto last = targets.begin() + static_cast<std::ptrdiff_t>(adj.offsets[v + 1]);
    std::sort(first, last);
    last = std::unique(first, last);
    adj.offsets[v] = write;
    for (auto it = first; it != last; ++it) targets[write++] = *it;
  }
  adj.offsets[node_count] = write;
  targets.resize(write);
  adj.targets = std::move(targets);
  for (std::uint32_t v = 0; v < node_count; ++v) graph.id_to_name.push_back(std::to_string(v));
  graph.node_count = node_count;
  graph.edge_count = write >> 1;
  return graph;
}
