/*
 * Draws a status line on standard error that rewrites itself in place: a carriage return, the
 * text, then an erase-to-end escape. The report methods format their figures and pass them to
 * draw, which records the kind and time so that due holds back redraws of the same kind for 100
 * ms. stage skips that limit. An enabled instance registers itself in a file-wide pointer for
 * clear_status_line.
 */
#include "progress.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>

namespace {

// A later enabled Progress replaces an earlier one here; a destructor resets it only if it still
// names itself.
Progress* status_line = nullptr;

// A terminal line is about 80 columns: a longer line wraps, and the carriage
// return then rewrites only its last part.
constexpr std::size_t kMaxColumns = 79;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

void write_all(const std::string& text) {
  const char* at = text.data();
  // write may take only part of the text, so the loop advances by what was written until nothing
  // is left.
  for (std::size_t left = text.size(); left > 0;) {
    const ssize_t wrote = ::write(STDERR_FILENO, at, left);
    if (wrote <= 0) return;  // a status line is not worth a failure
    at += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
}

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  // Decimal megabytes: 1234567 bytes gives "1.2 MB".
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

Progress::Progress(bool enabled) : enabled_(enabled), start_(Clock::now()) {
  if (enabled_) status_line = this;
}

Progress::~Progress() {
  clear();
  if (status_line == this) status_line = nullptr;
}

void clear_status_line() {
  if (status_line != nullptr) status_line->clear();
}

double Progress::elapsed_seconds() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

bool Progress::due(Kind kind) const {
  // A disabled line is never due; otherwise a line of a new kind is due at once, and one of the
  // same kind only 100 ms after the last draw.
  return enabled_ && (kind != last_kind_ || Clock::now() - last_draw_ >= kRedrawInterval);
}

void Progress::reading(std::uint64_t bytes, std::uint64_t total_bytes, std::uint64_t lines) {
  if (!due(Kind::reading)) return;
  const double seconds = elapsed_seconds();
  char text[160];
  std::string of_total;
  if (total_bytes > 0) {
    // Truncated, not rounded: 999 of 1000 bytes shows 99%.
    of_total = " of " + megabytes(total_bytes) + " (" +
               std::to_string(static_cast<int>(100.0 * static_cast<double>(bytes) / static_cast<double>(total_bytes))) +
               "%)";
  }
  std::snprintf(text, sizeof text, "reading: %s%s, %.2f M lines/s, %.1f s", megabytes(bytes).c_str(),
                of_total.c_str(), seconds > 0 ? static_cast<double>(lines) / seconds / 1e6 : 0.0, seconds);
  draw(Kind::reading, text);
}

void Progress::iteration(std::int64_t number, std::uint64_t recomputed, std::uint64_t labels_present) {
  if (!due(Kind::iteration)) return;
  char text[160];
  std::snprintf(text, sizeof text, "iteration %" PRId64 ": %" PRIu64 " nodes recomputed, %" PRIu64
                " labels present, %.1f s", number, recomputed, labels_present, elapsed_seconds());
  draw(Kind::iteration, text);
}

void Progress::stage(const char* what) {
  if (!enabled_) return;
  char text[160];
  std::snprintf(text, sizeof text, "%s, %.1f s", what, elapsed_seconds());
  draw(Kind::stage, text);
}

void Progress::draw(Kind kind, const std::string& text) {
  last_kind_ = kind;
  last_draw_ = Clock::now();
  // Carriage return, the text, then erase to the end of the line.
  write_all("\r" + text.substr(0, kMaxColumns) + "\033[K");
  shown_ = true;
}

void Progress::clear() {
  // Nothing is written unless a line was drawn since the last clear.
  if (!shown_) return;
  write_all("\r\033[K");
  shown_ = false;
}
