#include "name_index.h"

#include <cstring>

namespace {

std::uint64_t load32(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// The bytes of a name of at most eight bytes as one word, without a
// variable-length copy: two overlapping four-byte loads, or three single
// bytes. Together with the length it determines the name.
std::uint64_t short_word(const char* p, std::size_t n) {
  if (n >= 4) return load32(p) | load32(p + n - 4) << 32;
  if (n == 0) return 0;
  const auto byte = [p](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
  return byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
}

}  // namespace

void NameTable::seal() {
  bytes_.shrink_to_fit();
  if (narrow_ || offsets_.back() > UINT32_MAX) {
    offsets_.shrink_to_fit();
    return;
  }
  narrow_offsets_.assign(offsets_.begin(), offsets_.end());
  std::vector<std::uint64_t>().swap(offsets_);
  narrow_ = true;
}

void NameTable::widen() {
  offsets_.assign(narrow_offsets_.begin(), narrow_offsets_.end());
  std::vector<std::uint32_t>().swap(narrow_offsets_);
  narrow_ = false;
}

std::uint64_t hash_name(std::string_view name) {
  // Eight bytes at a time with a multiply-xorshift mix: names are mostly
  // short, and the reader hashes two per line.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = 0x243F6A8885A308D3ull ^ (name.size() * kMul);
  const char* p = name.data();
  std::size_t n = name.size();
  while (n > 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  h = (h ^ short_word(p, n)) * kMul;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h;
}

std::uint64_t NameIndex::prefix_of(std::string_view name) {
  if (name.size() <= 8) return short_word(name.data(), name.size());
  std::uint64_t prefix;
  std::memcpy(&prefix, name.data(), 8);
  return prefix;
}

std::uint32_t NameIndex::tag_of(std::string_view name, std::uint64_t hash) {
  const std::uint32_t length = name.size() < 255 ? static_cast<std::uint32_t>(name.size()) : 255;
  return (static_cast<std::uint32_t>(hash) & 0xFFFFFF00u) | length;
}

std::optional<NodeId> NameIndex::find_or_insert(std::string_view name, std::uint64_t h,
                                                NameTable& names) {
  if (2 * (count_ + 1) > slots_.size()) grow(names);
  const std::uint64_t prefix = prefix_of(name);
  const std::uint32_t tag = tag_of(name, h);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = (h >> 32) & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.id == kEmpty) {
      if (names.size() >= most_names_) return std::nullopt;
      s = {prefix, static_cast<NodeId>(names.size()), tag};
      ++count_;
      names.push_back(name);
      return s.id;
    }
    if (holds(s, name, prefix, tag, names)) return s.id;
  }
}

std::optional<NodeId> NameIndex::likely_id(std::string_view name, std::uint64_t h) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t prefix = prefix_of(name);
  const std::uint32_t tag = tag_of(name, h);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = (h >> 32) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.id == kEmpty) return std::nullopt;
    if (s.tag == tag && s.prefix == prefix) return s.id;
  }
}

// Re-enters every name of its own in id order: the table is read
// sequentially, and the slots of a batch of names are fetched together, since
// the slot writes do not depend on each other.
void NameIndex::grow(const NameTable& names) {
  slots_.clear();
  slots_.resize(slots_.capacity() == 0 ? 1024 : slots_.capacity() * 2, Slot{0, kEmpty, 0});
  const std::size_t mask = slots_.size() - 1;
  constexpr std::size_t kBatch = 16;
  std::uint64_t hashes[kBatch];
  NodeId ids[kBatch];
  std::uint64_t unused;
  for (std::size_t next = 0; next < names.size();) {
    std::size_t batch = 0;
    for (; batch < kBatch && next < names.size(); ++next) {
      const std::string_view name = names[static_cast<NodeId>(next)];
      if (numbers_elsewhere_ && canonical_number(name, unused)) continue;
      ids[batch] = static_cast<NodeId>(next);
      hashes[batch] = hash_name(name);
      __builtin_prefetch(&slots_[(hashes[batch] >> 32) & mask]);
      ++batch;
    }
    for (std::size_t k = 0; k < batch; ++k) {
      const std::string_view name = names[ids[k]];
      std::size_t i = (hashes[k] >> 32) & mask;
      while (slots_[i].id != kEmpty) i = (i + 1) & mask;
      slots_[i] = {prefix_of(name), ids[k], tag_of(name, hashes[k])};
    }
  }
}
