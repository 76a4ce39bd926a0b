// Cover reader: cuts each line at runs of blanks, tabs and carriage returns,
// numbers each file's names on its own (so both files are read at once), and
// then renumbers the second file's names into the first's.
#include "cover.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "input_stream.h"
#include "line_loop.h"
#include "messages.h"
#include "parallel_errors.h"

namespace {

enum class ByteKind : unsigned char { name, separator, nul };

struct ByteKinds {
  ByteKind of[256] = {};
  ByteKinds() {
    of[static_cast<unsigned char>(' ')] = ByteKind::separator;
    of[static_cast<unsigned char>('\t')] = ByteKind::separator;
    of[static_cast<unsigned char>('\r')] = ByteKind::separator;
    of[0] = ByteKind::nul;
  }
};
const ByteKinds kByteKinds;

// Calls visit(field) for every field of `text`; false at a NUL byte, which
// no text cover holds: it is most likely a binary file given by mistake.
template <class Visit>
bool for_each_field(std::string_view text, Visit&& visit) {
  auto kind_of = [](char c) { return kByteKinds.of[static_cast<unsigned char>(c)]; };
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const ByteKind kind = kind_of(text[i]);
    if (kind == ByteKind::nul) return false;
    if (kind == ByteKind::separator) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < n && kind_of(text[i]) == ByteKind::name) ++i;
    if (!visit(text.substr(start, i - start))) return false;
  }
  return true;
}

constexpr std::uint64_t kMostIds = std::numeric_limits<std::uint32_t>::max();
const std::string kTooManyNames = messages::too_many_node_names();
const std::string kTooManyCommunities = messages::too_many_communities();
const std::string kNulByte(messages::kNulByte);

// What tells the layouts apart, whichever a file was read in. An "n2c" line
// names a node no other line names, then a few labels that many lines
// repeat; a "c2n" line's members after the first repeat on few lines.
struct LayoutSigns {
  std::uint64_t lines = 0;           // lines with a field after the first
  std::uint64_t distinct_tails = 0;  // distinct fields after the first of a line
  bool repeated_head = false;        // some first field heads two such lines
};

bool looks_like_other_layout(const LayoutSigns& signs, CoverFormat read_as) {
  if (signs.lines < 2) return false;
  if (read_as == CoverFormat::c2n) return !signs.repeated_head && signs.distinct_tails < signs.lines;
  return signs.repeated_head || signs.distinct_tails > signs.lines;
}

// A set of names numbered in order of first appearance.
struct NumberedNames {
  NameTable names;
  NameIndex index;
  std::optional<std::uint32_t> id(std::string_view name) { return index.find_or_insert(name, hash_name(name), names); }
};

// One cover as read: its own numbering of names, members possibly repeated.
struct LoadedCover {
  NumberedNames nodes;
  Cover cover;
};

class CoverParser {
 public:
  explicit CoverParser(CoverFormat format) : format_(format) {}

  // Handles one line without its '\n'; false when it is malformed.
  bool line(std::string_view text) {
    ++line_number_;
    return format_ == CoverFormat::c2n ? community_line(text) : node_line(text);
  }

  // Gives the names of the "n2c" lines still pending their ids; false when
  // one fails, with the line number set to its line. Lines point into the
  // text they were cut from: this must come before that text changes.
  bool flush() {
    for (std::size_t i = 0; i < pending_nodes_.size(); ++i) {
      const PendingNode& p = pending_nodes_[i];
      const auto id = loaded_.nodes.index.find_or_insert(p.name, p.hash, loaded_.nodes.names);
      if (!id) {
        line_number_ = p.line;
        pending_nodes_.clear();
        return fail(kTooManyNames);
      }
      const std::size_t end =
          i + 1 < pending_nodes_.size() ? pending_nodes_[i + 1].first_membership : memberships_.size();
      for (std::size_t m = p.first_membership; m < end; ++m) memberships_[m].node = *id;
    }
    pending_nodes_.clear();
    return true;
  }

  // The input ended (and was flushed): the "n2c" memberships become
  // communities.
  LoadedCover finish() {
    if (format_ == CoverFormat::n2c) gather_memberships();
    return std::move(loaded_);
  }

  std::uint64_t line_number() const { return line_number_; }
  const std::string& reason() const { return reason_; }

  // Once the input ended, before finish().
  LayoutSigns layout_signs() const {
    if (format_ == CoverFormat::n2c) {
      return {lines_with_labels_, labels_.names.size(), lines_with_labels_ > loaded_.nodes.names.size()};
    }
    LayoutSigns signs;
    const Cover& cover = loaded_.cover;
    std::vector<char> head(loaded_.nodes.names.size(), 0), tail(loaded_.nodes.names.size(), 0);
    for (CommunityId c = 0; c < cover.community_count(); ++c) {
      const IdRange<NodeId> members = cover[c];
      if (members.size() < 2) continue;
      ++signs.lines;
      signs.repeated_head = signs.repeated_head || head[*members.begin()];
      head[*members.begin()] = 1;
      for (const NodeId* m = members.begin() + 1; m != members.end(); ++m) {
        signs.distinct_tails += tail[*m] == 0;
        tail[*m] = 1;
      }
    }
    return signs;
  }

 private:
  bool fail(const std::string& reason) {
    reason_ = reason;
    return false;
  }

  bool community_line(std::string_view text) {
    Cover& cover = loaded_.cover;
    const std::size_t before = cover.members.size();
    pending_.clear();
    const bool read = for_each_field(text, [this](std::string_view name) {
      const std::uint64_t hash = hash_name(name);
      loaded_.nodes.index.prefetch(hash);
      pending_.push_back({name, hash});
      return pending_.size() < kBatch || resolve_pending();
    });
    if (!read) return failed_at_field();
    if (!resolve_pending()) return false;
    if (cover.members.size() == before) return true;  // a blank line
    if (cover.community_count() >= kMostIds) return fail(kTooManyCommunities);
    cover.offsets.push_back(cover.members.size());
    return true;
  }

  // Gives the pending names their ids. Their slots were fetched together
  // while the line was cut: lookups wait on memory, not on each other.
  bool resolve_pending() {
    for (const PendingName& p : pending_) {
      const auto id = loaded_.nodes.index.find_or_insert(p.name, p.hash, loaded_.nodes.names);
      if (!id) return fail(kTooManyNames);
      loaded_.cover.members.push_back(*id);
    }
    pending_.clear();
    return true;
  }

  // A name alone (a node in no community, as the "n2c" layout writes it)
  // adds nothing: the node is left out, as the "c2n" layout leaves it out.
  // Names wait for their ids in batches of lines, whose slots are fetched
  // together; labels are few and get theirs at once.
  bool node_line(std::string_view text) {
    std::string_view name;
    bool queued = false;
    const bool read = for_each_field(text, [this, &name, &queued](std::string_view field) {
      if (name.empty()) {
        name = field;
        return true;
      }
      if (!queued) {
        const std::uint64_t hash = hash_name(name);
        loaded_.nodes.index.prefetch(hash);
        pending_nodes_.push_back({name, hash, memberships_.size(), line_number_});
        queued = true;
        ++lines_with_labels_;
      }
      const auto label = labels_.id(field);
      if (!label) return fail(kTooManyCommunities);
      memberships_.push_back({*label, kNoNodeYet});
      return true;
    });
    // A pending earlier line may hold an earlier error.
    if (!read) return flush() && failed_at_field();
    return pending_nodes_.size() < kBatch || flush();
  }

  // The fields stopped: a visit that failed gave its reason, else it was a
  // NUL byte.
  bool failed_at_field() { return reason_.empty() ? fail(kNulByte) : false; }

  // Communities in order of their labels' first appearance; members in order
  // of their lines.
  void gather_memberships() {
    Cover& cover = loaded_.cover;
    const std::size_t count = labels_.names.size();
    cover.offsets.assign(count + 1, 0);
    for (const Membership& m : memberships_) ++cover.offsets[m.community + 1];
    for (std::size_t c = 0; c < count; ++c) cover.offsets[c + 1] += cover.offsets[c];
    cover.members.resize(memberships_.size());
    std::vector<std::uint64_t> next(cover.offsets.begin(), cover.offsets.end() - 1);
    for (const Membership& m : memberships_) cover.members[next[m.community]++] = m.node;
    std::vector<Membership>().swap(memberships_);
  }

  struct Membership {
    CommunityId community;
    NodeId node;
  };
  struct PendingName {
    std::string_view name;
    std::uint64_t hash;
  };
  struct PendingNode {
    std::string_view name;
    std::uint64_t hash;
    std::size_t first_membership;  // its line's memberships run from here to the next node's
    std::uint64_t line;
  };
  static constexpr std::size_t kBatch = 32;
  static constexpr NodeId kNoNodeYet = std::numeric_limits<NodeId>::max();

  CoverFormat format_;
  std::uint64_t line_number_ = 0;
  std::uint64_t lines_with_labels_ = 0;  // "n2c" only
  std::string reason_;
  LoadedCover loaded_;
  NumberedNames labels_;  // "n2c" only
  std::vector<Membership> memberships_;
  std::vector<PendingName> pending_;       // "c2n": names of the line not yet resolved
  std::vector<PendingNode> pending_nodes_;  // "n2c": names of lines not yet resolved
};

CoverReadResult result_of(const LineLoopResult& fed, const std::string& shown, const CoverParser& parser) {
  switch (fed.end) {
    case LineLoopEnd::done: return {};
    case LineLoopEnd::stopped:
      return {false, messages::cover_data_error(shown, parser.line_number(), parser.reason())};
    case LineLoopEnd::cannot_open: return {false, messages::cannot_open_file(shown, fed.reason), {}, true};
    case LineLoopEnd::cannot_read: break;
  }
  return {false, messages::cannot_read_file(shown, fed.reason), {}, true};
}

CoverReadResult read_text(std::string_view text, const std::string& shown, CoverParser& parser) {
  return result_of(feed_text_lines(text, parser), shown, parser);
}

CoverReadResult read_descriptor(int fd, const std::string& shown, CoverParser& parser) {
  InputStream input(fd);
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  return result_of(feed_stream_lines(input, kBlock, parser, [] {}), shown, parser);
}

CoverReadResult read_file(const std::string& path, CoverParser& parser) {
  if (path == "-") return read_descriptor(STDIN_FILENO, "-", parser);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {false, messages::cannot_open_file(path, std::strerror(errno)), {}, true};
  const CoverReadResult result = read_descriptor(fd, path, parser);
  ::close(fd);
  return result;
}

// Sorts each community's members and drops repeats, in place.
void sort_members(Cover& cover) {
  const std::int64_t count = static_cast<std::int64_t>(cover.community_count());
  std::vector<std::uint64_t> unique_size(cover.community_count());
  ParallelErrors errors;
#pragma omp parallel for schedule(dynamic, 1024) if (count > 4096)
  for (std::int64_t c = 0; c < count; ++c) {
    NodeId* first = cover.members.data() + cover.offsets[c];
    NodeId* last = cover.members.data() + cover.offsets[c + 1];
    errors.guard([&] {
      std::sort(first, last);
      unique_size[c] = static_cast<std::uint64_t>(std::unique(first, last) - first);
    });
  }
  errors.rethrow();
  std::uint64_t write = 0;
  for (std::size_t c = 0; c < cover.community_count(); ++c) {
    const std::uint64_t read = cover.offsets[c];
    if (read != write) {
      std::memmove(cover.members.data() + write, cover.members.data() + read, unique_size[c] * sizeof(NodeId));
    }
    cover.offsets[c] = write;
    write += unique_size[c];
  }
  cover.offsets.back() = write;
  cover.members.resize(write);
}

// Numbers the second cover's names after the first's, shared names alike.
CoverReadResult pair_up(LoadedCover first, LoadedCover second, CoverPair& pair) {
  pair.first_node_count = first.nodes.names.size();
  pair.second_node_count = second.nodes.names.size();
  second.nodes.index.release();  // its names are looked up in the first's index
  std::vector<NodeId> renumbered(second.nodes.names.size());
  // In batches whose slots are fetched together, as while reading.
  constexpr std::size_t kBatch = 16;
  std::uint64_t hashes[kBatch];
  for (std::size_t base = 0; base < renumbered.size(); base += kBatch) {
    const std::size_t batch = std::min(kBatch, renumbered.size() - base);
    for (std::size_t k = 0; k < batch; ++k) {
      hashes[k] = hash_name(second.nodes.names[static_cast<NodeId>(base + k)]);
      first.nodes.index.prefetch(hashes[k]);
    }
    for (std::size_t k = 0; k < batch; ++k) {
      const std::string_view name = second.nodes.names[static_cast<NodeId>(base + k)];
      const auto id = first.nodes.index.find_or_insert(name, hashes[k], first.nodes.names);
      if (!id) return {false, messages::covers_hold_too_many_names_together()};
      renumbered[base + k] = *id;
    }
  }
  first.nodes.index.release();
  for (NodeId& member : second.cover.members) member = renumbered[member];
  pair.names = std::move(first.nodes.names);
  pair.first = std::move(first.cover);
  pair.second = std::move(second.cover);
  sort_members(pair.first);
  sort_members(pair.second);
  return {};
}

}  // namespace

namespace {

const char* layout_name(CoverFormat format) { return format == CoverFormat::c2n ? "c2n" : "n2c"; }

}  // namespace

CoverReadResult read_cover_pair(const std::string& first_path, const std::string& second_path,
                                CoverFormat format, CoverPair& pair) {
  return read_cover_pair(first_path, second_path, format, format, pair);
}

CoverReadResult read_cover_pair(const std::string& first_path, const std::string& second_path,
                                CoverFormat first_format, CoverFormat second_format, CoverPair& pair) {
  if (first_path == "-" && second_path == "-") return {false, messages::only_one_cover_on_standard_input()};
  const std::string* paths[2] = {&first_path, &second_path};
  const CoverFormat formats[2] = {first_format, second_format};
  CoverParser parsers[2] = {CoverParser(first_format), CoverParser(second_format)};
  CoverReadResult results[2];
  ParallelErrors errors;
#pragma omp parallel for schedule(static, 1)
  for (int i = 0; i < 2; ++i) {
    errors.guard([&] { results[i] = read_file(*paths[i], parsers[i]); });
  }
  errors.rethrow();
  for (const CoverReadResult& result : results) {
    if (!result.ok) return result;
  }
  std::vector<std::string> warnings;
  for (int i = 0; i < 2; ++i) {
    if (!looks_like_other_layout(parsers[i].layout_signs(), formats[i])) continue;
    const CoverFormat other = formats[i] == CoverFormat::c2n ? CoverFormat::n2c : CoverFormat::c2n;
    warnings.push_back(messages::layout_looks_like(*paths[i], layout_name(formats[i]), layout_name(other),
                                                   i == 0 ? "-format1" : "-format2"));
  }
  CoverReadResult result = pair_up(parsers[0].finish(), parsers[1].finish(), pair);
  result.warnings = std::move(warnings);
  return result;
}

CoverReadResult cover_pair_from_texts(std::string_view first, std::string_view second, CoverFormat format,
                                      CoverPair& pair, const std::string& first_name,
                                      const std::string& second_name) {
  CoverParser first_parser(format), second_parser(format);
  CoverReadResult result = read_text(first, first_name, first_parser);
  if (result.ok) result = read_text(second, second_name, second_parser);
  if (!result.ok) return result;
  return pair_up(first_parser.finish(), second_parser.finish(), pair);
}

CoverReadResult cover_pair_from_lists(const std::vector<std::vector<std::string>>& first,
                                      const std::vector<std::vector<std::string>>& second, CoverPair& pair) {
  LoadedCover loaded[2];
  const std::vector<std::vector<std::string>>* lists[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    Cover& cover = loaded[i].cover;
    for (const std::vector<std::string>& community : *lists[i]) {
      if (community.empty()) continue;
      if (cover.community_count() >= kMostIds) return {false, messages::cover_holds(kTooManyCommunities)};
      for (const std::string& name : community) {
        const auto id = loaded[i].nodes.id(name);
        if (!id) return {false, messages::cover_holds(kTooManyNames)};
        cover.members.push_back(*id);
      }
      cover.offsets.push_back(cover.members.size());
    }
  }
  return pair_up(std::move(loaded[0]), std::move(loaded[1]), pair);
}
