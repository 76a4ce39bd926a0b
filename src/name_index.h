// Node names: a packed table indexed by node id, and a hash index from name to
// id. Ids are handed out in order of first insertion, so the index's own order
// is never observable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "types.h"

// Node names packed into one byte buffer, indexed by node id.
class NameTable {
 public:
  std::string_view operator[](NodeId id) const {
    return {bytes_.data() + offsets_[id], static_cast<std::size_t>(offsets_[id + 1] - offsets_[id])};
  }
  std::size_t size() const { return offsets_.size() - 1; }
  void push_back(std::string_view name) {
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    offsets_.push_back(bytes_.size());
  }

 private:
  std::vector<char> bytes_;
  std::vector<std::uint64_t> offsets_{0};
};

// Open-addressing hash index over the names of a NameTable. It stores ids only
// and compares against the table, so every name is kept once.
class NameIndex {
 public:
  // The id of `name`, entering it into `names` with the next free id when it
  // is new. Returns nothing when a new name would need an id beyond NodeId.
  std::optional<NodeId> find_or_insert(std::string_view name, NameTable& names);
  std::optional<NodeId> find(std::string_view name, const NameTable& names) const;
  std::size_t size() const { return count_; }
  // Frees the index; the names stay in their table.
  void release() {
    std::vector<Slot>().swap(slots_);
    count_ = 0;
  }

 private:
  struct Slot {
    NodeId id;
    std::uint32_t tag;  // low hash bits, to skip most name comparisons
  };
  static constexpr NodeId kEmpty = UINT32_MAX;

  void grow(const NameTable& names);

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

std::uint64_t hash_name(std::string_view name);
