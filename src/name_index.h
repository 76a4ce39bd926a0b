// Node names: a packed table indexed by node id, and a hash index from name to
// id. Ids are handed out in order of first insertion, so the index's own order
// is never observable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "paged_vector.h"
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

// Open-addressing hash index over the names of a NameTable. A slot keeps the
// id, a tag and the first eight bytes of the name, so a short name is found
// with a single memory access and longer ones rarely need the table.
class NameIndex {
 public:
  // The id of `name`, entering it into `names` with the next free id when it
  // is new. Returns nothing when a new name would need an id beyond NodeId.
  // `hash` must be hash_name(name).
  std::optional<NodeId> find_or_insert(std::string_view name, std::uint64_t hash, NameTable& names);
  // A hint that `hash` will be looked up soon; lookups are latency-bound.
  void prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[(hash >> 32) & (slots_.size() - 1)]);
  }
  std::size_t size() const { return count_; }
  // Frees the index; the names stay in their table.
  void release() {
    PagedVector<Slot>().swap(slots_);
    count_ = 0;
  }

 private:
  struct Slot {
    std::uint64_t prefix;  // first eight bytes of the name, zero-padded
    NodeId id;
    std::uint32_t tag;  // hash bits and the name's length (capped at 255)
  };
  static constexpr NodeId kEmpty = UINT32_MAX;

  static std::uint64_t prefix_of(std::string_view name);
  static std::uint32_t tag_of(std::string_view name, std::uint64_t hash);
  bool holds(const Slot& slot, std::string_view name, std::uint64_t prefix, std::uint32_t tag,
             const NameTable& names) const {
    return slot.tag == tag && slot.prefix == prefix && (name.size() <= 8 || names[slot.id] == name);
  }
  void grow(const NameTable& names);

  PagedVector<Slot> slots_;
  std::size_t count_ = 0;
};

std::uint64_t hash_name(std::string_view name);
