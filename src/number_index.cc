#include "number_index.h"

#include <algorithm>

namespace {

// The array covers every value below 2^20 at once (4 MB at most), and
// further values while it stays at least a quarter full: a sparse set of
// large numbers (hashes, user ids) goes to the table of values instead.
constexpr std::uint64_t kDirectAlways = std::uint64_t{1} << 20;
constexpr std::uint64_t kDirectSlotsPerNumber = 4;

}  // namespace

void NumberIndex::release() {
  PagedVector<NodeId>().swap(direct_);
  PagedVector<Entry>().swap(spread_);
  spread_count_ = 0;
  count_ = 0;
}

bool NumberIndex::worth_direct(std::uint64_t value) const {
  return value < kDirectAlways || value / kDirectSlotsPerNumber < count_ + 1;
}

std::optional<NodeId> NumberIndex::find_or_insert_spread(std::uint64_t value, std::string_view name,
                                                         NameTable& names, std::uint64_t most_names) {
  if (worth_direct(value)) {
    widen_direct(value);
    return find_or_insert(value, name, names, most_names);
  }
  if (2 * (spread_count_ + 1) > spread_.size()) grow_spread();
  const std::size_t mask = spread_.size() - 1;
  for (std::size_t i = slot_of(value);; i = (i + 1) & mask) {
    Entry& e = spread_[i];
    if (e.id == kEmpty) {
      if (names.size() >= most_names) return std::nullopt;
      e = {value, static_cast<NodeId>(names.size())};
      names.push_back(name);
      ++spread_count_;
      ++count_;
      return e.id;
    }
    if (e.value == value) return e.id;
  }
}

// Covers `value` at least, doubling at least; the numbers of the table of
// values now below the bound move into the array.
void NumberIndex::widen_direct(std::uint64_t value) {
  std::uint64_t size = std::max<std::uint64_t>(direct_.size() * 2, 1024);
  while (size <= value) size *= 2;
  direct_.resize(size, kEmpty);
  if (spread_count_ == 0) return;
  PagedVector<Entry> old;
  old.swap(spread_);
  spread_count_ = 0;
  spread_.resize(old.size(), Entry{0, kEmpty});
  for (const Entry& e : old) {
    if (e.id == kEmpty) continue;
    if (e.value < direct_.size()) {
      direct_[e.value] = e.id;
    } else {
      enter_spread(e.value, e.id);
    }
  }
}

void NumberIndex::grow_spread() {
  PagedVector<Entry> old;
  old.swap(spread_);
  spread_.resize(old.empty() ? 1024 : old.size() * 2, Entry{0, kEmpty});
  spread_count_ = 0;
  for (const Entry& e : old) {
    if (e.id != kEmpty) enter_spread(e.value, e.id);
  }
}

void NumberIndex::enter_spread(std::uint64_t value, NodeId id) {
  const std::size_t mask = spread_.size() - 1;
  std::size_t i = slot_of(value);
  while (spread_[i].id != kEmpty) i = (i + 1) & mask;
  spread_[i] = {value, id};
  ++spread_count_;
}
