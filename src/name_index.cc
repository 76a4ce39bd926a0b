#include "name_index.h"

#include <cstring>

std::uint64_t hash_name(std::string_view name) {
  // Eight bytes at a time with a multiply-xorshift mix: names are mostly
  // short, and the reader hashes two per line.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = 0x243F6A8885A308D3ull ^ (name.size() * kMul);
  const char* p = name.data();
  std::size_t n = name.size();
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h;
}

std::optional<NodeId> NameIndex::find(std::string_view name, const NameTable& names) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t h = hash_name(name);
  const std::uint32_t tag = static_cast<std::uint32_t>(h);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = (h >> 32) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.id == kEmpty) return std::nullopt;
    if (s.tag == tag && names[s.id] == name) return s.id;
  }
}

std::optional<NodeId> NameIndex::find_or_insert(std::string_view name, NameTable& names) {
  if (2 * (count_ + 1) > slots_.size()) grow(names);
  const std::uint64_t h = hash_name(name);
  const std::uint32_t tag = static_cast<std::uint32_t>(h);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = (h >> 32) & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.id == kEmpty) {
      // node_count is 32-bit, so the largest usable id is one below its maximum.
      if (count_ >= kEmpty) return std::nullopt;
      s = {static_cast<NodeId>(count_), tag};
      ++count_;
      names.push_back(name);
      return s.id;
    }
    if (s.tag == tag && names[s.id] == name) return s.id;
  }
}

void NameIndex::grow(const NameTable& names) {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{kEmpty, 0});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.id == kEmpty) continue;
    const std::uint64_t h = hash_name(names[s.id]);
    std::size_t i = (h >> 32) & mask;
    while (slots_[i].id != kEmpty) i = (i + 1) & mask;
    slots_[i] = s;
  }
}
