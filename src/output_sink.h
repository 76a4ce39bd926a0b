// Writing a layout: text gathered in a large buffer and handed on whole, to a
// string or to a descriptor.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

// Collects output in a large buffer; `Drain` takes each full buffer.
template <class Drain>
class BufferedSink {
 public:
  explicit BufferedSink(Drain& drain) : drain_(drain) { buffer_.reserve(kCapacity); }
  void append(std::string_view text) {
    if (buffer_.size() + text.size() > kCapacity) flush();
    if (text.size() > kCapacity) {
      drain_(text);
      return;
    }
    buffer_.append(text);
  }
  void append_char(char c) {
    if (buffer_.size() == kCapacity) flush();
    buffer_.push_back(c);
  }
  void append_number(std::uint64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    append(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
  }
  // The shortest decimal that reads back to exactly `value`.
  void append_double(double value) {
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    append(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
  }
  void flush() {
    if (!buffer_.empty()) drain_(std::string_view(buffer_));
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kCapacity = 1 << 20;
  Drain& drain_;
  std::string buffer_;
};

struct StringDrain {
  std::string* out;
  void operator()(std::string_view text) { out->append(text); }
};

// Writes every byte to a descriptor, remembering the first failure.
struct FdDrain {
  int fd;
  bool failed = false;
  void operator()(std::string_view text) {
    while (!failed && !text.empty()) {
      const ssize_t wrote = ::write(fd, text.data(), text.size());
      if (wrote < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          // A shared descriptor may be non-blocking: wait until it takes more.
          struct pollfd ready {fd, POLLOUT, 0};
          if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
        }
        failed = true;
      } else {
        text.remove_prefix(static_cast<std::size_t>(wrote));
      }
    }
  }
};

// The text `write(sink)` appends, as a string.
template <class Write>
std::string format_with(const Write& write) {
  std::string out;
  StringDrain drain{&out};
  BufferedSink<StringDrain> sink(drain);
  write(sink);
  sink.flush();
  return out;
}

// Writes what `write(sink)` appends to `fd`; false when any write failed.
template <class Write>
bool write_with(int fd, const Write& write) {
  FdDrain drain{fd};
  BufferedSink<FdDrain> sink(drain);
  write(sink);
  sink.flush();
  return !drain.failed;
}
