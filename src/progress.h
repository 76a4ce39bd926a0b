// A status line on standard error that rewrites itself in place, so that a
// run of minutes does not look like a hang. Drawing is rate-limited: callers
// may report as often as they like at the cost of a clock read.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class Progress {
 public:
  // A disabled status line draws nothing; every call is then a no-op.
  explicit Progress(bool enabled);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool enabled() const { return enabled_; }
  // `total_bytes` 0: the size is not known (a pipe).
  void reading(std::uint64_t bytes, std::uint64_t total_bytes, std::uint64_t lines);
  void iteration(std::int64_t number, std::uint64_t recomputed, std::uint64_t labels_present);
  // A step without figures of its own, such as "splitting disconnected communities".
  void stage(const char* what);
  // Erases the line, before any other output reaches the terminal.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  // What a line shows. A new kind is drawn at once, so every step shows up;
  // a line of the same kind waits for the redraw interval.
  enum class Kind { none, reading, iteration, stage };
  bool due(Kind kind) const;
  void draw(Kind kind, const std::string& text);
  double elapsed_seconds() const;

  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_draw_;
  Kind last_kind_ = Kind::none;
};

// Erases the status line of this process, if one is drawn, so that a message
// written from deep inside a step starts on a clean line. An enabled Progress
// is the process's status line while it lives; there is at most one.
void clear_status_line();
