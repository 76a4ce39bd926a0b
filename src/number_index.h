// Ids of the names that are canonical numbers (canonical_number), found by
// their value instead of a hash of their bytes: most edge lists name their
// nodes so. Values up to a bound that follows the numbers entered so far are
// looked up in a plain array; larger ones in an open-addressing table of
// values. The ids are the NameTable's, handed out in order of first
// appearance together with those of the other names.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "name_index.h"  // NameTable
#include "paged_vector.h"
#include "types.h"

// GCC 12 drops a __builtin_prefetch whose address depends on a branch, as
// the one below does; the instruction itself stays.
inline void prefetch_line(const void* at) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(at)));
#else
  __builtin_prefetch(at);
#endif
}

class NumberIndex {
 public:
  // The id of the name `name`, whose value is `value`, entering it into
  // `names` with the next free id when it is new. Returns nothing when the
  // table already holds `most_names` names.
  std::optional<NodeId> find_or_insert(std::uint64_t value, std::string_view name, NameTable& names,
                                       std::uint64_t most_names) {
    if (value < direct_.size()) {
      NodeId& id = direct_[value];
      if (id != kEmpty) return id;
      if (names.size() >= most_names) return std::nullopt;
      id = static_cast<NodeId>(names.size());
      names.push_back(name);
      return id;
    }
    return find_or_insert_spread(value, name, names, most_names);
  }
  // The same for a value alone: a new number's name is written from it,
  // the one way it can be written.
  std::optional<NodeId> find_or_insert(std::uint64_t value, NameTable& names, std::uint64_t most_names) {
    if (value < direct_.size() && direct_[value] != kEmpty) return direct_[value];
    char digits[20];
    const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return find_or_insert(value, std::string_view(digits, static_cast<std::size_t>(end - digits)), names, most_names);
  }
  // A hint that `value` will be looked up soon.
  void prefetch(std::uint64_t value) const {
    if (value < direct_.size()) {
      prefetch_line(direct_.data() + value);
    } else if (!spread_.empty()) {
      prefetch_line(spread_.data() + slot_of(value));
    }
  }
  // Frees both tables.
  void release();

 private:
  static constexpr NodeId kEmpty = UINT32_MAX;
  struct Entry {
    std::uint64_t value;
    NodeId id;  // kEmpty: a free slot
  };

  std::size_t slot_of(std::uint64_t value) const {
    return static_cast<std::size_t>((value * 0x9E3779B97F4A7C15ull) >> 32) & (spread_.size() - 1);
  }
  std::optional<NodeId> find_or_insert_spread(std::uint64_t value, std::string_view name, NameTable& names,
                                              std::uint64_t most_names);
  bool worth_direct(std::uint64_t value) const;
  void widen_direct(std::uint64_t value);
  void grow_spread();
  void enter_spread(std::uint64_t value, NodeId id);

  PagedVector<NodeId> direct_;  // id by value, kEmpty where the value has none
  PagedVector<Entry> spread_;   // values from direct_.size() on
  std::size_t spread_count_ = 0;
  std::size_t count_ = 0;  // numbers entered in either table
};
