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

// Node names packed into one byte buffer, indexed by node id. Once every
// name is in, seal() gives back the room the buffers grew into and keeps the
// offsets in 32 bits where the bytes allow: 4 bytes a node in place of up to
// 16 (on 10^6 numeric names, 9.9 MB in place of 16.8).
class NameTable {
 public:
  std::string_view operator[](NodeId id) const {
    const std::uint64_t begin = offset(id);
    return {bytes_.data() + begin, static_cast<std::size_t>(offset(id + 1) - begin)};
  }
  std::size_t size() const { return (narrow_ ? narrow_offsets_.size() : offsets_.size()) - 1; }
  // Hints that the name of `id` will be read soon: where it lies, then its bytes.
  void prefetch_place(NodeId id) const {
    if (narrow_) {
      __builtin_prefetch(narrow_offsets_.data() + id);
    } else {
      __builtin_prefetch(offsets_.data() + id);
    }
  }
  void prefetch_bytes(NodeId id) const { __builtin_prefetch(bytes_.data() + offset(id)); }
  void push_back(std::string_view name) {
    if (narrow_) widen();
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    offsets_.push_back(bytes_.size());
  }
  // The names as they will stay: exact buffers, 32-bit offsets if they fit.
  // A later push_back widens them again.
  void seal();

 private:
  std::uint64_t offset(NodeId id) const { return narrow_ ? narrow_offsets_[id] : offsets_[id]; }
  void widen();

  std::vector<char> bytes_;
  std::vector<std::uint64_t> offsets_{0};       // unless narrow_
  std::vector<std::uint32_t> narrow_offsets_;   // when narrow_
  bool narrow_ = false;
};

// Open-addressing hash index over the names of a NameTable. A slot keeps the
// id, a tag and the first eight bytes of the name, so a short name is found
// with a single memory access and longer ones rarely need the table.
class NameIndex {
 public:
  // The id of `name`, entering it into `names` with the next free id (the
  // table's size) when it is new. Returns nothing when a new name would need
  // an id beyond NodeId, or more names than set_most_names() allows.
  // `hash` must be hash_name(name).
  std::optional<NodeId> find_or_insert(std::string_view name, std::uint64_t hash, NameTable& names);
  // How many names the table may hold at most: 2^32 - 1 (ids 0 .. 2^32 - 2),
  // lowered by tests to reach the limit without billions of names.
  void set_most_names(std::uint64_t most) { most_names_ = most < kMostNames ? most : kMostNames; }
  // The table also holds names another index keeps (canonical numbers, see
  // NumberIndex): growing re-enters only the others.
  void leave_numbers_out() { numbers_elsewhere_ = true; }
  // A hint that `hash` will be looked up soon; lookups are latency-bound.
  void prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[(hash >> 32) & (slots_.size() - 1)]);
  }
  std::size_t size() const { return count_; }
  // The id whose name `name` most likely is, with its slot in the caches
  // already: the first slot of the same tag and first bytes, or nothing.
  // A name longer than eight bytes is compared with that name's bytes, which
  // the caller can fetch ahead (NameTable::prefetch_place, prefetch_bytes).
  std::optional<NodeId> likely_id(std::string_view name, std::uint64_t hash) const;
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
  // node_count is 32-bit, so the largest usable id is one below its maximum.
  static constexpr std::uint64_t kMostNames = kEmpty;

  static std::uint64_t prefix_of(std::string_view name);
  static std::uint32_t tag_of(std::string_view name, std::uint64_t hash);
  bool holds(const Slot& slot, std::string_view name, std::uint64_t prefix, std::uint32_t tag,
             const NameTable& names) const {
    return slot.tag == tag && slot.prefix == prefix && (name.size() <= 8 || names[slot.id] == name);
  }
  void grow(const NameTable& names);

  PagedVector<Slot> slots_;
  std::size_t count_ = 0;  // names entered here
  std::uint64_t most_names_ = kMostNames;
  bool numbers_elsewhere_ = false;
};

std::uint64_t hash_name(std::string_view name);

// Whether `name` is a number written the one way: 1 to 19 decimal digits,
// without a leading zero unless it is "0". Such names and their values map
// one to one, so a number can stand for its name. The value goes to `value`.
inline bool canonical_number(std::string_view name, std::uint64_t& value) {
  const std::size_t n = name.size();
  if (n == 0 || n > 19 || (name[0] == '0' && n > 1)) return false;
  std::uint64_t v = 0;
  for (const char c : name) {
    const unsigned digit = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
    if (digit > 9) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}
