// The two result layouts, written through a large buffer; the file itself
// is replaced atomically (atomic_file).
#include "result_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "atomic_file.h"

namespace {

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
  void append_number(std::uint32_t value) {
    char digits[16];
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

template <class Sink>
void write_c2n(const CommunityMap& coms, const NameTable& names, Sink& sink) {
  for (std::size_t c = 0; c < coms.size(); ++c) {
    for (const NodeId* m = coms.members_begin(c); m != coms.members_end(c); ++m) {
      sink.append(names[*m]);
      sink.append_char(' ');
    }
    sink.append_char('\n');
  }
}

// One pass over the memberships builds every node's label list, ascending
// because communities are walked in ascending label order.
template <class Sink>
void write_n2c(const CommunityMap& coms, const NameTable& names, std::uint32_t node_count,
               Sink& sink) {
  std::vector<std::uint64_t> begin(std::size_t{node_count} + 1, 0);
  for (std::size_t c = 0; c < coms.size(); ++c) {
    for (const NodeId* m = coms.members_begin(c); m != coms.members_end(c); ++m) ++begin[*m + 1];
  }
  for (std::size_t v = 0; v < node_count; ++v) begin[v + 1] += begin[v];
  std::vector<Label> node_labels(begin[node_count]);
  std::vector<std::uint64_t> cursor(begin.begin(), begin.end() - 1);
  for (std::size_t c = 0; c < coms.size(); ++c) {
    for (const NodeId* m = coms.members_begin(c); m != coms.members_end(c); ++m) {
      node_labels[cursor[*m]++] = coms.label(c);
    }
  }
  for (std::size_t v = 0; v < node_count; ++v) {
    sink.append(names[static_cast<NodeId>(v)]);
    for (std::uint64_t e = begin[v]; e < begin[v + 1]; ++e) {
      sink.append_char(' ');
      sink.append_number(node_labels[e]);
    }
    sink.append_char('\n');
  }
}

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

enum class Layout { c2n, n2c, unknown };

Layout layout_of(const std::string& type) {
  if (type == "c2n") return Layout::c2n;
  if (type == "n2c") return Layout::n2c;
  return Layout::unknown;
}

// Writes the layout to `fd`; false when any write failed.
bool write_layout(int fd, Layout layout, const CommunityMap& coms, const NameTable& names,
                  std::uint32_t node_count) {
  FdDrain drain{fd};
  BufferedSink<FdDrain> sink(drain);
  if (layout == Layout::c2n) write_c2n(coms, names, sink);
  if (layout == Layout::n2c) write_n2c(coms, names, node_count, sink);
  sink.flush();
  return !drain.failed;
}

}  // namespace

std::string format_c2n(const CommunityMap& coms, const NameTable& names) {
  std::string out;
  StringDrain drain{&out};
  BufferedSink<StringDrain> sink(drain);
  write_c2n(coms, names, sink);
  sink.flush();
  return out;
}

std::string format_n2c(const CommunityMap& coms, const NameTable& names,
                       std::uint32_t node_count) {
  std::string out;
  StringDrain drain{&out};
  BufferedSink<StringDrain> sink(drain);
  write_n2c(coms, names, node_count, sink);
  sink.flush();
  return out;
}

WriteStatus write_result_file(const std::string& path, const std::string& type,
                              const CommunityMap& coms, const NameTable& names,
                              std::uint32_t node_count) {
  const Layout layout = layout_of(type);
  // An unknown layout still creates (or empties) the file, and says so.
  const FileStatus status = write_file_atomically(path, [&](int fd) {
    return layout == Layout::unknown || write_layout(fd, layout, coms, names, node_count);
  });
  switch (status) {
    case FileStatus::cannot_open: return WriteStatus::cannot_open;
    case FileStatus::cannot_write: return WriteStatus::cannot_write;
    case FileStatus::ok: break;
  }
  return layout == Layout::unknown ? WriteStatus::unknown_type : WriteStatus::ok;
}
