#include "mpi/local_read.h"

#include <cerrno>

#include "messages.h"

FirstKeptLine first_kept_line(const std::vector<Segment>& segments, const std::vector<std::uint64_t>& first_lines,
                              const line_cut::LineRules& rules, int& read_errno) {
  FirstKeptLine found;
  for (std::size_t s = 0; s < segments.size() && found.line == kNoLine; ++s) {
    const Walk walk = walk_lines(
        segments[s], first_lines[s],
        [&](std::string_view text, std::uint64_t number) {
          if (!rules.keeps(number, text)) return true;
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
  LineReader(LocalRead& read, const line_cut::LineRules& rules, bool comma_mode, const ReadOptions& options)
      : read_(read), rules_(rules), comma_mode_(comma_mode), two_fields_option_(options.two_fields_option) {}

  // False when the line is the rank's first error. Names are looked up in
  // batches, whose slots are fetched together: `text` must stay valid
  // until resolve().
  bool line(std::string_view text, std::uint64_t number, std::uint32_t segment) {
    if (!rules_.keeps(number, text)) return true;
    const line_cut::Cut cut =
        comma_mode_ ? line_cut::cut_comma(text, rules_.two_fields) : line_cut::cut_blank(text, rules_.two_fields);
    if (cut.error != ReadError::none) {
      if (!resolve()) return false;  // a name of a line before is one too many
      read_.error = {cut.error, number, {}, {}};
      if (line_cut::without_end_blanks(text).empty()) read_.error.hint = messages::hint_blank_line(two_fields_option_);
      return false;
    }
    if (cut.extra_fields && read_.extra_fields_line == kNoLine) read_.extra_fields_line = number;
    if (cut.first == cut.second) return true;  // a self-loop line adds nothing
    const std::uint64_t h1 = hash_name(cut.first), h2 = hash_name(cut.second);
    index_.prefetch(h1);
    index_.prefetch(h2);
    pending_.push_back({cut.first, cut.second, h1, h2, number, segment});
    return pending_.size() < kBatch || resolve();
  }

  // Gives the pending lines' names their local ids, in line order.
  bool resolve() {
    for (const Pending& p : pending_) {
      const auto a = id_of(p.first, p.first_hash, p.number, p.segment);
      const auto b = a ? id_of(p.second, p.second_hash, p.number, p.segment) : a;
      if (!b) {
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
  std::optional<NodeId> id_of(std::string_view name, std::uint64_t hash, std::uint64_t number, std::uint32_t segment) {
    const std::optional<NodeId> id = index_.find_or_insert(name, hash, read_.names);
    if (id && *id == read_.name_line.size()) {
      read_.name_line.push_back(number);
      read_.name_segment.push_back(segment);
    }
    return id;
  }

  struct Pending {
    std::string_view first, second;
    std::uint64_t first_hash, second_hash;
    std::uint64_t number;
    std::uint32_t segment;
  };
  static constexpr std::size_t kBatch = 32;

  LocalRead& read_;
  const line_cut::LineRules& rules_;
  const bool comma_mode_;
  const std::string two_fields_option_;
  NameIndex index_;
  std::vector<Pending> pending_;
};

}  // namespace

LocalRead read_local(const std::vector<Segment>& segments, const std::vector<std::uint64_t>& first_lines,
                     std::uint64_t lines, const line_cut::LineRules& rules, bool comma_mode, const ReadOptions& options) {
  LocalRead read;
  read.edges.reserve(lines);  // at most one edge a line
  LineReader reader(read, rules, comma_mode, options);
  bool going = true;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    if (going) {
      const auto slot = static_cast<std::uint32_t>(s);
      const Walk walk = walk_lines(
          segments[s], first_lines[s],
          [&](std::string_view text, std::uint64_t number) { return going = reader.line(text, number, slot); },
          [&] { going = going && reader.resolve(); });
      if (walk == Walk::failed) {
        read.read_errno = errno;
        going = false;
      }
    }
    read.segment_edges_end.push_back(read.edges.size());
  }
  return read;
}

void keep_lines_before(LocalRead& read, const std::vector<std::uint64_t>& first_lines, std::uint64_t line) {
  std::size_t names = read.name_line.size();
  while (names > 0 && read.name_line[names - 1] >= line) --names;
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
