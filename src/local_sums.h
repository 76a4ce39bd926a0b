// Per-node sums in a small table (Tuning::local_sums): an open-addressing
// table of at least twice as many slots as the node has neighbour entries,
// so that its labels, however far apart their numbers, land in a few cache
// lines of their own. The dense array indexed by label spreads the same adds
// over megabytes once hundreds of thousands of labels are present, and then
// nearly every add misses the caches. Each label's sum is added up in the
// same order either way (the entries in the order given), so the sums are
// the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bit_cast.h"
#include "label_table.h"
#include "types.h"

class LocalSums {
 public:
  // A slot not in use: a label no table holds (labels stay below the node
  // count, itself below 2^32 - 1) and -0.0, which no sum of coefficients can
  // be, so that the first add both marks the label as met and, since c +
  // -0.0 is c, starts its sum from zero.
  struct Slot {
    Label label;
    double sum;
  };
  static constexpr Label kEmpty = UINT32_MAX;

  // Ready for a node of at most `entries` entries.
  void prepare(std::size_t entries) {
    unsigned bits = kMinBits;
    while ((std::size_t{1} << bits) < 2 * entries) ++bits;
    if (slots_.size() < (std::size_t{1} << bits)) slots_.assign(std::size_t{1} << bits, Slot{kEmpty, -0.0});
    shift_ = 32 - bits;
    mask_ = (std::uint32_t{1} << bits) - 1;
  }
  // The slots a table for `entries` entries takes.
  static std::size_t slots_for(std::size_t entries) {
    std::size_t slots = std::size_t{1} << kMinBits;
    while (slots < 2 * entries) slots *= 2;
    return slots;
  }

  // Label l's slot: the one holding l, else the empty one where it goes.
  // Fewer than half the slots are ever in use, so the search nearly always
  // ends at the first.
  Slot& find(Label l) {
    std::uint32_t i = (l * 2654435761u) >> shift_;
    while (slots_[i].label != l && slots_[i].label != kEmpty) i = (i + 1) & mask_;
    return slots_[i];
  }
  Slot* data() { return slots_.data(); }
  std::uint32_t index_of(const Slot& slot) const { return static_cast<std::uint32_t>(&slot - slots_.data()); }

 private:
  static constexpr unsigned kMinBits = 4;
  std::vector<Slot> slots_;
  unsigned shift_ = 32 - kMinBits;
  std::uint32_t mask_ = (1u << kMinBits) - 1;
};
