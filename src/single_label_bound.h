// A node whose labels are one label with coefficient 1.0 keeps exactly those
// labels as long as that label's sum stays the only one the drop test keeps.
// Its neighbours' coefficients often move by tiny amounts only, so bounds on
// how far the sums can have moved since the node was last computed usually
// prove that without computing them again. The proof is on real numbers with
// room for every rounding, so the labels it keeps are exactly the ones the
// computation would give.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "bit_cast.h"
#include "label_table.h"

// x when `keep`, else +0.0, without a branch: compilers tend to branch on
// such a choice, and where the outcome is unpredictable that costs more.
inline double zero_unless(bool keep, double x) {
  return bit_cast<double>(bit_cast<std::uint64_t>(x) & (std::uint64_t{0} - keep));
}

// The larger of a and b (b when neither is), without a branch: for the same
// reason.
inline double larger_of(double a, double b) {
  const std::uint64_t take_b = std::uint64_t{0} - !(a > b);
  return bit_cast<double>((bit_cast<std::uint64_t>(a) & ~take_b) | (bit_cast<std::uint64_t>(b) & take_b));
}

// How far any one coefficient of a node can have moved from run `before` to
// run `after` (both ascending by label), a missing label counting as 0: the
// larger of the total rise and the total fall. No label rises by more than
// all the rises together, nor falls by more than all the falls; and since a
// node's coefficients sum to 1, either total is usually half of all the
// differences. Rounded up, so that it never understates the move; infinite
// when it cannot be told (a NaN).
inline double coefficient_move(const LabelEntry* before, std::size_t before_size, const LabelEntry* after,
                               std::size_t after_size) {
  double rise = 0.0, fall = 0.0;
  // A merge without data-dependent branches: the labels met in turn are
  // unpredictable. A label missing on one side counts as coefficient 0, and
  // each change goes to one side, +0.0 to the other (a NaN to the fall).
  std::size_t i = 0, j = 0;
  while (i < before_size && j < after_size) {
    const bool in_before = before[i].label <= after[j].label;
    const bool in_after = after[j].label <= before[i].label;
    const double change = zero_unless(in_after, after[j].coefficient) - zero_unless(in_before, before[i].coefficient);
    rise += zero_unless(change > 0.0, change);
    fall -= zero_unless(!(change > 0.0), change);
    i += in_before;
    j += in_after;
  }
  for (; i < before_size; ++i) fall += std::fabs(before[i].coefficient);
  for (; j < after_size; ++j) rise += std::fabs(after[j].coefficient);
  if (std::isnan(rise) || std::isnan(fall)) return HUGE_VAL;
  const double move = larger_of(rise, fall);  // which is larger is a coin toss
  // Up for the rounding of the sum; positive for any change, so a sum of
  // moves also tells whether any moved.
  const double terms = static_cast<double>(before_size + after_size);
  return move * (1.0 + 1e-9 + 2.0 * terms * DBL_EPSILON) + 1e-300;
}

// Bounds kept per node in single precision, which halves the arrays the
// staleness test reads: a value rounded up never understates an upper bound
// (and stays positive when the value is), one rounded down never overstates
// a lower bound. For x >= 0, the usual case, the step to the next float is
// done on the bits, which count up with the values of such floats, and
// without a branch: whether the conversion rounded the wrong way is a coin
// toss.
inline float float_bits_plus(float f, std::uint32_t step) {
  return bit_cast<float>(bit_cast<std::uint32_t>(f) + step);
}
inline float float_at_least(double x) {
  const float f = static_cast<float>(x);
  if (x >= 0.0) return float_bits_plus(f, f < x);
  return f < x ? std::nextafter(f, HUGE_VALF) : f;
}
inline float float_at_most(double x) {
  const float f = static_cast<float>(x);
  // f > x >= 0 means f > +0.0, so one step down stays at +0.0 or above.
  if (x >= 0.0) return float_bits_plus(f, 0u - (f > x));
  return f > x ? std::nextafter(f, -HUGE_VALF) : f;
}

// True when a node of `degree` neighbours, whose single label had sum `top`
// (or up to a millionth more: it may be rounded down to single precision)
// and whose other labels at most `second` when it was last computed, must
// again keep only that label with coefficient 1.0, given that the moves of
// its neighbours since (see coefficient_move) add up to `drift`: no sum of
// one label can have risen or fallen by more. Needs 0 < p <= 1: then the
// label with the largest sum is kept, and any other whose quotient is below p
// is dropped.
inline bool keeps_single_label(double p, double top, double second, double drift, std::size_t degree) {
  const double d = static_cast<double>(degree);
  // The drift is a rounded sum of up to `degree` moves per iteration.
  const double moved = drift * (1.0 + 1e-9 + 2.0 * d * DBL_EPSILON);
  // A sum of at most `degree` terms of one sign is within degree ulps of its
  // real value; the stored and the current sums each have that error, and no
  // sum exceeds the largest top + moved.
  const double rounding = 4.0 * d * DBL_EPSILON * (top * (1.0 + 1e-6) + moved) + 1e-300;
  const double lowest_top = top - moved - rounding;
  const double highest_other = second + moved + rounding;
  return (lowest_top > 0.0) & (p * lowest_top > highest_other * (1.0 + 1e-9));  // no branch
}
