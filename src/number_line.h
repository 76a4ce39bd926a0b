// The common edge-list line, two canonical numbers and a separator, taken
// in one pass over its bytes: the line end, the cut and both values found
// together instead of a search for the line end, a cut and a parse of each
// name in turn. Anything else is left to the general path, which reads it
// exactly as it reads every line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace number_line {

// A name's bytes and value.
struct Number {
  const char* first;
  std::size_t size;
  std::uint64_t value;
};

// Reads a canonical number (as canonical_number() has it: 1 to 19 digits,
// no leading zero unless it is "0") from `p` on; returns where it ends, or
// nothing when the digits there are none or not written the one way.
inline const char* take_number(const char* p, const char* end, Number& number) {
  const char* const first = p;
  std::uint64_t value = 0;
  for (; p < end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
    if (digit > 9) break;
    value = value * 10 + digit;  // wraps past 19 digits, which are refused below
  }
  const std::size_t size = static_cast<std::size_t>(p - first);
  if (size == 0 || size > 19 || (*first == '0' && size > 1)) return nullptr;
  number = {first, size, value};
  return p;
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
