// Covers (sets of possibly overlapping communities) read from text, two at a
// time, so that a name means the same node in both. "c2n" holds one community
// per line; "n2c" a node name, then the labels of its communities. Members
// come out ascending and without repeats; communities keep their order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "name_index.h"
#include "types.h"

using CommunityId = std::uint32_t;  // a community's place in its cover, from 0

enum class CoverFormat { c2n, n2c };

// A run of ids stored contiguously: the members of a community, or the
// communities of a node.
template <class Id>
class IdRange {
 public:
  IdRange(const Id* first, const Id* last) : first_(first), last_(last) {}
  const Id* begin() const { return first_; }
  const Id* end() const { return last_; }
  std::size_t size() const { return static_cast<std::size_t>(last_ - first_); }

 private:
  const Id* first_;
  const Id* last_;
};

// The members of community c are members[offsets[c] .. offsets[c + 1]).
struct Cover {
  std::vector<std::uint64_t> offsets{0};
  std::vector<NodeId> members;

  std::size_t community_count() const { return offsets.size() - 1; }
  std::size_t size_of(CommunityId c) const { return offsets[c + 1] - offsets[c]; }
  IdRange<NodeId> operator[](CommunityId c) const {
    return {members.data() + offsets[c], members.data() + offsets[c + 1]};
  }
};

// Two covers over one numbering: ids 0 .. first_node_count - 1 are the nodes
// of the first cover, the rest those only the second holds.
struct CoverPair {
  Cover first;
  Cover second;
  NameTable names;  // id -> name, for the nodes of either cover
  std::size_t first_node_count = 0;
  std::size_t second_node_count = 0;

  std::size_t node_count() const { return names.size(); }
  std::size_t nodes_in_both() const { return first_node_count + second_node_count - node_count(); }
};

// Whether reading succeeded; `message` is the whole line to show the user,
// naming the file (and the line, for a data error).
struct CoverReadResult {
  bool ok = true;
  std::string message;
  // Whole lines for the user, such as a file that looks like the other layout.
  std::vector<std::string> warnings = {};
  bool unreadable = false;  // the file could not be opened or read, rather than held bad data
};

// Reads both files, at the same time when two threads are free, each in its
// own layout. "-" reads standard input. gzip and zstd are told by their
// first bytes. A file that looks like the other layout gets a warning naming
// the option (-format1 or -format2) that would read it so.
CoverReadResult read_cover_pair(const std::string& first_path, const std::string& second_path,
                                CoverFormat first_format, CoverFormat second_format, CoverPair& pair);
// Both in one layout.
CoverReadResult read_cover_pair(const std::string& first_path, const std::string& second_path,
                                CoverFormat format, CoverPair& pair);

// The same from texts in memory; `first_name` and `second_name` stand for the
// files in messages.
CoverReadResult cover_pair_from_texts(std::string_view first, std::string_view second, CoverFormat format,
                                      CoverPair& pair, const std::string& first_name = "first",
                                      const std::string& second_name = "second");

// The same from communities given as lists of names (repeats within a list
// count once; empty lists are skipped).
CoverReadResult cover_pair_from_lists(const std::vector<std::vector<std::string>>& first,
                                      const std::vector<std::vector<std::string>>& second, CoverPair& pair);
