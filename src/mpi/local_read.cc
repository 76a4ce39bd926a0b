/*
 * Reads one rank's share of an edge list. first_kept_line walks the segments only until some line
 * passes the rules. read_local walks every segment through a LineReader, which cuts each kept line
 * into two names, queues it, and in batches turns the names into dense local ids drawn from the
 * one table read.names. Edges are appended in line order, and segment_edges_end marks where each
 * segment's edges end; keep_lines_before later uses it to drop everything from a given line on.
 * Reading stops at the rank's first data error or read failure.
 */
#include "mpi/local_read.h"

#include <cerrno>

#include "messages.h"
#include "number_index.h"

FirstKeptLine first_kept_line(const std::vector<Segment>& segments, const std::vector<std::uint64_t>& first_lines,
                              const line_cut::LineRules& rules, int& read_errno) {
  FirstKeptLine found;
  // The loop ends with the first segment that yields a kept line, so later segments are never
  // walked.
  for (std::size_t s = 0; s < segments.size() && found.line == kNoLine; ++s) {
    const Walk walk = walk_lines(
        segments[s], first_lines[s],
        [&](std::string_view text, std::uint64_t number) {
          // Returning true lets walk_lines go on to the next line; returning false stops it at
          // this one.
          if (!rules.keeps(number, text)) return true;
          // An empty kept line records '\0' as its first byte, since it has no text[0].
          found = {number, text.find(',') != std::string_view::npos, text.empty() ? '\0' : text[0]};
          return false;
        },
        [] {});
    if (walk == Walk::failed) read_errno = errno;
  }
  return found;
}

namespace {

class LineReader {
 public:
  LineReader(LocalRead& read, const line_cut::LineRules& rules, bool comma_mode, const ReadOptions& options,
             bool numeric_names)
      : read_(read), rules_(rules), comma_mode_(comma_mode), numbers_apart_(numeric_names),
        two_fields_option_(options.two_fields_option) {
    if (numbers_apart_) index_.leave_numbers_out();
  }

  // False when the line is the rank's first error. Names are looked up in
  // batches, whose slots are fetched together: `text` must stay valid
  // until resolve().
  bool line(std::string_view text, std::uint64_t number, std::uint32_t segment) {
    if (!rules_.keeps(number, text)) return true;
    const line_cut::Cut cut =
        comma_mode_ ? line_cut::cut_comma(text, rules_.two_fields) : line_cut::cut_blank(text, rules_.two_fields);
    if (cut.error != ReadError::none) {
      // The pending lines come before this one, so they are resolved first; a too_many_nodes error
      // among them wins over this line's error.
      if (!resolve()) return false;  // a name of a line before is one too many
      read_.error = {cut.error, number, {}, {}};
      if (line_cut::without_end_blanks(text).empty()) read_.error.hint = messages::hint_blank_line(two_fields_option_);
      return false;
    }
    // Only the first such line is kept, as the warning names one line.
    if (cut.extra_fields && read_.extra_fields_line == kNoLine) read_.extra_fields_line = number;
    if (cut.first == cut.second) return true;  // a self-loop line adds nothing
    Pending p{cut.first, cut.second, 0, 0, false, false, number, segment};
    p.first_is_number = key_of(p.first, p.first_key);
    p.second_is_number = key_of(p.second, p.second_key);
    pending_.push_back(p);
    // Lines queue until kBatch of them are pending, so the slots key_of prefetched are read
    // together in resolve().
    return pending_.size() < kBatch || resolve();
  }

  // Gives the pending lines' names their local ids, in line order.
  bool resolve() {
    for (const Pending& p : pending_) {
      const auto a = id_of(p.first, p.first_key, p.first_is_number, p.number, p.segment);
      // The second name is looked up only when the first got an id; otherwise b copies a's empty
      // optional and the line fails.
      const auto b = a ? id_of(p.second, p.second_key, p.second_is_number, p.number, p.segment) : a;
      if (!b) {
        // The queue is emptied on failure too, so no later resolve adds edges past the error.
        pending_.clear();
        read_.error = {ReadError::too_many_nodes, p.number, {}, {}};
        return false;
      }
      read_.edges.emplace_back(*a, *b);
    }
    pending_.clear();
    return true;
  }

 private:
  // The name's key, and whether it is a number: its value then (found by
  // value, as most edge lists name their nodes), else its hash. Its slot is
  // fetched meanwhile.
  bool key_of(std::string_view name, std::uint64_t& key) const {
    if (numbers_apart_ && canonical_number(name, key)) {
      numbers_.prefetch(key);
      return true;
    }
    key = hash_name(name);
    index_.prefetch(key);
    return false;
  }

  std::optional<NodeId> id_of(std::string_view name, std::uint64_t key, bool is_number, std::uint64_t number,
                              std::uint32_t segment) {
    const std::optional<NodeId> id = is_number ? numbers_.find_or_insert(key, name, read_.names, kMostLocalNames)
                                               : index_.find_or_insert(name, key, read_.names);
    // Ids are handed out densely in order of first appearance, so an id equal to name_line's size
    // is a new name, recorded at index id. With ids 0 and 1 taken, a new name gets 2, the size
    // then.
    if (id && *id == read_.name_line.size()) {
      read_.name_line.push_back(number);
      read_.name_segment.push_back(segment);
    }
    return id;
  }

  struct Pending {
    std::string_view first, second;
    std::uint64_t first_key, second_key;
    bool first_is_number, second_is_number;
    std::uint64_t number;
    std::uint32_t segment;
  };
  static constexpr std::size_t kBatch = 32;
  static constexpr std::uint64_t kMostLocalNames = std::numeric_limits<NodeId>::max();  // as the name index's

  LocalRead& read_;
  const line_cut::LineRules& rules_;
  const bool comma_mode_;
  const bool numbers_apart_;
  const std::string two_fields_option_;
  NameIndex index_;
  NumberIndex numbers_;
  std::vector<Pending> pending_;
};

}  // namespace

LocalRead read_local(const std::vector<Segment>& segments, const std::vector<std::uint64_t>& first_lines,
                     std::uint64_t lines, const line_cut::LineRules& rules, bool comma_mode, const ReadOptions& options,
                     bool numeric_names) {
  LocalRead read;
  read.edges.reserve(lines);  // at most one edge a line
  LineReader reader(read, rules, comma_mode, options, numeric_names);
  bool going = true;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    if (going) {
      const auto slot = static_cast<std::uint32_t>(s);
      // The end-of-segment callback resolves the batch, so all of segment s's edges are in
      // read.edges before its end is recorded below.
      const Walk walk = walk_lines(
          segments[s], first_lines[s],
          [&](std::string_view text, std::uint64_t number) { return going = reader.line(text, number, slot); },
          [&] { going = going && reader.resolve(); });
      if (walk == Walk::failed) {
        read.read_errno = errno;
        going = false;
      }
    }
    // Pushed for every segment, those skipped after a stop included, so segment_edges_end holds
    // one entry per segment.
    read.segment_edges_end.push_back(read.edges.size());
  }
  return read;
}

void keep_lines_before(LocalRead& read, const std::vector<std::uint64_t>& first_lines, std::uint64_t line) {
  // Names are recorded in walk order, so with segments walked in ascending line order, those first
  // met at `line` or later form name_line's tail.
  std::size_t names = read.name_line.size();
  while (names > 0 && read.name_line[names - 1] >= line) --names;
  // Only the per-name line and segment tables shrink; read.names keeps its entries.
  read.name_line.resize(names);
  read.name_segment.resize(names);
  for (std::size_t s = 0; s < first_lines.size(); ++s) {
    if (first_lines[s] >= line) {
      read.edges.resize(s == 0 ? 0 : read.segment_edges_end[s - 1]);
      break;
    }
  }
  if (read.extra_fields_line > line) read.extra_fields_line = kNoLine;
}
