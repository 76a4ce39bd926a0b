// The bits of one trivially copyable value read as another of the same size,
// as C++20's std::bit_cast does; the step's branch-free helpers work on the
// bits of doubles and floats.
#pragma once

#include <cstring>
#include <type_traits>

template <class To, class From>
inline To bit_cast(const From& from) {
  static_assert(sizeof(To) == sizeof(From), "bit_cast needs equal sizes");
  static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>, "bit_cast needs plain values");
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}
