// The common edge-list line, two canonical numbers and a separator, taken
// in one pass over its bytes: the line end, the cut and both values found
// together instead of a search for the line end, a cut and a parse of each
// name in turn. Anything else is left to the general path, which reads it
// exactly as it reads every line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace number_line {

// A name's bytes and value.
struct Number {
  const char* first;
  std::size_t size;
  std::uint64_t value;
};

// The number of the digits [first, last), whose value is `value`, unless it
// is not written the one way.
inline const char* finish_number(const char* first, const char* last, std::uint64_t value, Number& number) {
  const std::size_t size = static_cast<std::size_t>(last - first);
  if (size == 0 || size > 19 || (*first == '0' && size > 1)) return nullptr;
  number = {first, size, value};
  return last;
}

// The value of the first `count` (1 to 8) digits of `word`, the bytes in
// memory order: the digits are moved to the word's top, where the
// multiplications take them as the lowest places, zeros above them.
inline std::uint64_t digits_value(std::uint64_t word, unsigned count) {
  std::uint64_t x = (word - 0x3030303030303030ull) << (8 * (8 - count));
  x = (x & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
  x = (x & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
  return (x & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32;
}

// How many of the first eight bytes of `word` are digits before the first
// that is none (8: all are). A byte above '9' sets its top bit when 0x46 is
// added, one below '0' when 0x30 is taken away; the carries and borrows of
// bytes past the first that is no digit do not matter.
inline unsigned leading_digits(std::uint64_t word) {
  const std::uint64_t others = ((word + 0x4646464646464646ull) | (word - 0x3030303030303030ull)) & 0x8080808080808080ull;
  return others == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(others)) / 8;
}

// Reads a canonical number (as canonical_number() has it: 1 to 19 digits,
// no leading zero unless it is "0") from `p` on; returns where it ends, or
// nothing when the digits there are none or not written the one way. Eight
// bytes at a time while they lie before `end`.
inline const char* take_number(const char* p, const char* end, Number& number) {
  const char* const first = p;
  std::uint64_t value = 0;
  if (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const unsigned count = leading_digits(word);
    if (count > 0) value = digits_value(word, count);
    p += count;
    if (count < 8) return finish_number(first, p, value, number);
  }
  for (; p < end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
    if (digit > 9) break;
    value = value * 10 + digit;  // wraps past 19 digits, which are refused below
  }
  return finish_number(first, p, value, number);
}

// A complete line from `p` on, within [p, end): a number, one comma (comma
// mode) or a run of blanks and tabs (blank mode), a number, and '\n' or
// "\r\n". Returns where the next line starts, or nothing when the line is
// of another form or does not end before `end`.
inline const char* take_line(const char* p, const char* end, bool comma_mode, Number (&names)[2]) {
  p = take_number(p, end, names[0]);
  if (p == nullptr || p == end) return nullptr;
  if (comma_mode) {
    if (*p != ',') return nullptr;
    ++p;
  } else {
    if (*p != ' ' && *p != '\t') return nullptr;
    do ++p;
    while (p < end && (*p == ' ' || *p == '\t'));
  }
  p = take_number(p, end, names[1]);
  if (p == nullptr || p == end) return nullptr;
  if (*p == '\r') {
    if (++p == end) return nullptr;
  }
  return *p == '\n' ? p + 1 : nullptr;
}

}  // namespace number_line
