// The one loop that cuts text input into lines, for the edge-list reader and
// the cover reader alike: a descriptor read in blocks (the last, unfinished
// line kept for the next one), or a text held in memory.
//
// A line ends at '\n'; a '\r' right before it belongs to the line end. Bytes
// after the last '\n' are one more line. The consumer, `Lines`, has
//   bool line(std::string_view text);  // false: this line stops the reading
//   bool flush();                      // false: a pending line stops it
// line() may keep views of its text until the next flush(), which comes
// before the bytes under them change and once at the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "input_stream.h"

enum class LineLoopEnd {
  done,
  stopped,      // the consumer stopped at a line (or at a flush)
  cannot_open,  // the input failed before any byte could be read
  cannot_read,  // a read failed later, or compressed data proved damaged
};

struct LineLoopResult {
  LineLoopEnd end = LineLoopEnd::done;
  std::string reason;  // for cannot_open and cannot_read
};

namespace line_loop_detail {

// Hands `lines` every complete line of `text`; the first line end is looked
// for from `search_from` on (the bytes before it hold none). Returns the
// bytes taken, or npos when a line stopped the reading.
// A consumer may take runs of lines of its own common form faster than line
// by line: `std::size_t quick_lines(std::string_view text, std::size_t start)`
// takes complete lines from `start` on and returns where the first line it
// left starts (npos: a line stopped the reading).
template <class Lines, class = void>
struct has_quick_lines : std::false_type {};
template <class Lines>
struct has_quick_lines<Lines, std::void_t<decltype(std::declval<Lines&>().quick_lines(std::string_view(), 0))>>
    : std::true_type {};

template <class Lines>
std::size_t feed_complete_lines(std::string_view text, std::size_t search_from, Lines& lines) {
  std::size_t start = 0;
  for (;;) {
    if constexpr (has_quick_lines<Lines>::value) {
      start = lines.quick_lines(text, start);
      if (start == std::string_view::npos) return start;
      search_from = std::max(search_from, start);
    }
    const std::size_t end = text.find('\n', search_from);
    if (end == std::string_view::npos) return start;
    std::size_t length = end - start;
    if (length > 0 && text[end - 1] == '\r') --length;
    if (!lines.line(text.substr(start, length))) return std::string_view::npos;
    start = search_from = end + 1;
  }
}

// The input ended with `tail`, a last line without '\n' (or nothing).
template <class Lines>
bool finish(std::string_view tail, Lines& lines) {
  if (!tail.empty() && !lines.line(tail)) return false;
  return lines.flush();
}

}  // namespace line_loop_detail

template <class Lines>
LineLoopResult feed_text_lines(std::string_view text, Lines& lines) {
  const std::size_t taken = line_loop_detail::feed_complete_lines(text, 0, lines);
  if (taken == std::string_view::npos || !line_loop_detail::finish(text.substr(taken), lines)) {
    return {LineLoopEnd::stopped, {}};
  }
  return {};
}

// Reads `input` in blocks of about `block` bytes (more while a line outgrows
// them) and calls after_read() after each read.
template <class Lines, class AfterRead>
LineLoopResult feed_stream_lines(InputStream& input, std::size_t block, Lines& lines, AfterRead after_read) {
  // A line that stops compressed input is the input's own only when the rest
  // of the data proves sound: damage can decode to plausible bytes that only
  // the checksum at the end of the member shows to be wrong.
  auto stopped = [&input]() -> LineLoopResult {
    if (input.format() != InputFormat::plain && !input.drain()) return {LineLoopEnd::cannot_read, input.reason()};
    return {LineLoopEnd::stopped, {}};
  };
  if (block == 0) block = 1;
  std::vector<char> buffer(block);
  // Half a block, and never nothing: a read into no room would look like the end.
  const std::size_t least_room = block - block / 2;
  std::size_t held = 0;  // bytes of an unfinished line kept at the front
  for (;;) {
    if (buffer.size() - held < least_room) buffer.resize(buffer.size() * 2);
    const std::ptrdiff_t got = input.read(buffer.data() + held, buffer.size() - held);
    if (got < 0) {
      return {input.failed_at_start() ? LineLoopEnd::cannot_open : LineLoopEnd::cannot_read, input.reason()};
    }
    if (got == 0) break;
    after_read();
    const std::size_t filled = held + static_cast<std::size_t>(got);
    // Only the new bytes can hold the next line end.
    const std::size_t taken =
        line_loop_detail::feed_complete_lines(std::string_view(buffer.data(), filled), held, lines);
    // Pending lines point into the buffer, which is about to move.
    if (taken == std::string_view::npos || !lines.flush()) return stopped();
    held = filled - taken;
    if (taken > 0 && held > 0) std::memmove(buffer.data(), buffer.data() + taken, held);
  }
  if (!line_loop_detail::finish(std::string_view(buffer.data(), held), lines)) return stopped();
  return {};
}
