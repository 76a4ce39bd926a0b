// The propagation step drops a label whose sum s gives p > s / maximum. The
// rounded quotient never decreases as s grows, so for one node the test is a
// single comparison with the smallest sum it keeps; finding that bound costs a
// few divisions per node instead of one per label.
#pragma once

#include <cmath>
#include <cstdint>

#include "bit_cast.h"

// The doubles next to a finite s >= +0.0, as nextafter gives them, without
// its library call: the bits of such doubles count up with their values.
inline double next_double_up(double s) { return bit_cast<double>(bit_cast<std::uint64_t>(s) + 1); }
inline double next_double_down(double s) {
  if (!(s > 0.0)) return std::nextafter(s, -HUGE_VAL);  // below +0.0 the sign flips
  return bit_cast<double>(bit_cast<std::uint64_t>(s) - 1);
}

// Sets `bound` so that, for every sum s the step can produce (+0.0 or more, or
// NaN), !(p > s / maximum) is !(s < bound). Returns false when no bound is
// found in a few steps; the caller then divides. `maximum` is the largest sum,
// so it is +0.0 or more.
inline bool smallest_kept_sum(double p, double maximum, double& bound) {
  // Every quotient is +0.0 or more, or NaN when maximum is 0: all kept.
  if (!(p > 0.0) || !(maximum > 0.0)) {
    bound = -HUGE_VAL;
    return true;
  }
  auto kept = [p, maximum](double s) { return !(p > s / maximum); };
  double s = p * maximum;  // within an ulp or two of the bound, and +0.0 or more
  if (!std::isfinite(s)) return false;
  constexpr int kSteps = 4;
  if (kept(s)) {
    for (int step = 0; step < kSteps; ++step) {
      const double below = next_double_down(s);
      if (!kept(below)) {
        bound = s;
        return true;
      }
      s = below;
    }
  } else {
    for (int step = 0; step < kSteps; ++step) {
      if (!(s < HUGE_VAL)) return false;  // went past the largest double
      s = next_double_up(s);
      if (kept(s)) {
        bound = s;
        return true;
      }
    }
  }
  return false;
}
