// Result layouts and atomic file replacement. A regular target is written to
// a temporary file in its own directory and renamed over it only once every
// byte is written and synced, so an earlier result survives any failure.
#include "result_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <vector>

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

// ---- temporary file cleanup on a fatal signal

char temporary_path[4096];
volatile std::sig_atomic_t temporary_exists = 0;
const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
struct sigaction previous_actions[sizeof kCleanupSignals / sizeof kCleanupSignals[0]];

void remove_temporary_and_reraise(int signal_number) {
  if (temporary_exists) ::unlink(temporary_path);
  temporary_exists = 0;
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Installs the cleanup handler while a temporary file exists. A signal that
// the process ignores (SIGXFSZ under some limits) stays ignored.
class TemporaryFileGuard {
 public:
  TemporaryFileGuard() {
    for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      struct sigaction action {};
      action.sa_handler = remove_temporary_and_reraise;
      sigemptyset(&action.sa_mask);
      ::sigaction(kCleanupSignals[i], nullptr, &previous_actions[i]);
      if (previous_actions[i].sa_handler == SIG_IGN) continue;
      ::sigaction(kCleanupSignals[i], &action, nullptr);
    }
  }
  ~TemporaryFileGuard() {
    for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      ::sigaction(kCleanupSignals[i], &previous_actions[i], nullptr);
    }
  }
};

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool is_process_fd_link(const std::string& path) {
  return path.rfind("/proc/", 0) == 0 || path.rfind("/dev/fd/", 0) == 0;
}

// Follows symbolic links to the path that should receive the file, so a link
// keeps pointing at the updated file. A dangling link leads to its target.
// Sets `open_descriptor` when the chain runs through a process's descriptor
// links (/dev/stdout and the like): their file is already open, and
// replacing it would cut the process off from its own output.
std::string resolve_links(std::string path, bool& open_descriptor) {
  open_descriptor = is_process_fd_link(path);
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 2);
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
    if (length < 0) return path;
    std::string next(target.data(), static_cast<std::size_t>(length));
    path = (!next.empty() && next[0] == '/') ? next : directory_of(path) + "/" + next;
    open_descriptor = open_descriptor || is_process_fd_link(path);
  }
  return path;
}

mode_t created_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The descriptor that `path` names when it is one of this process's own
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N), or -1.
int own_descriptor(const std::string& path) {
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::size_t length = std::strlen(prefix);
    if (path.compare(0, length, prefix) != 0 || path.size() == length) continue;
    int fd = 0;
    const auto parsed = std::from_chars(path.data() + length, path.data() + path.size(), fd);
    if (parsed.ec == std::errc() && parsed.ptr == path.data() + path.size()) return fd;
  }
  return -1;
}

// Writes through a descriptor the process already has, sharing its offset
// with whatever else writes there (the console lines, for /dev/stdout).
WriteStatus write_to_descriptor(int fd, Layout layout, const CommunityMap& coms,
                                const NameTable& names, std::uint32_t node_count) {
  if (::fcntl(fd, F_GETFL) < 0) return WriteStatus::cannot_open;
  if (layout == Layout::unknown) return WriteStatus::unknown_type;
  return write_layout(fd, layout, coms, names, node_count) ? WriteStatus::ok
                                                           : WriteStatus::cannot_write;
}

WriteStatus write_in_place(const std::string& path, Layout layout, const CommunityMap& coms,
                           const NameTable& names, std::uint32_t node_count) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return WriteStatus::cannot_open;
  if (layout == Layout::unknown) {
    ::close(fd);
    return WriteStatus::unknown_type;
  }
  const bool written = write_layout(fd, layout, coms, names, node_count);
  const bool closed = ::close(fd) == 0;
  return written && closed ? WriteStatus::ok : WriteStatus::cannot_write;
}

WriteStatus write_replacing(const std::string& target, Layout layout, const CommunityMap& coms,
                            const NameTable& names, std::uint32_t node_count) {
  const std::string directory = directory_of(target);
  const std::size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string pattern = directory + "/." + base + ".tmp-XXXXXX";
  if (base.empty() || pattern.size() >= sizeof temporary_path) return WriteStatus::cannot_open;

  TemporaryFileGuard guard;
  std::memcpy(temporary_path, pattern.c_str(), pattern.size() + 1);
  const int fd = ::mkostemp(temporary_path, O_CLOEXEC);
  if (fd < 0) return WriteStatus::cannot_open;
  temporary_exists = 1;

  bool ok = ::fchmod(fd, created_file_mode()) == 0;
  if (ok && layout != Layout::unknown) ok = write_layout(fd, layout, coms, names, node_count);
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temporary_path, target.c_str()) == 0;
  if (!ok) ::unlink(temporary_path);
  temporary_exists = 0;
  if (!ok) return WriteStatus::cannot_write;
  return layout == Layout::unknown ? WriteStatus::unknown_type : WriteStatus::ok;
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
  if (path.empty()) return WriteStatus::cannot_open;
  const Layout layout = layout_of(type);
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) return WriteStatus::cannot_open;
  bool open_descriptor = false;
  const std::string target = resolve_links(path, open_descriptor);
  // Devices, FIFOs and already-open descriptors are written as they are, so
  // /dev/stdout shows the result even when it is redirected to a file.
  if (exists && open_descriptor) {
    const int fd = own_descriptor(path);
    if (fd >= 0) return write_to_descriptor(fd, layout, coms, names, node_count);
  }
  if (exists && (!S_ISREG(info.st_mode) || open_descriptor)) {
    return write_in_place(path, layout, coms, names, node_count);
  }
  return write_replacing(target, layout, coms, names, node_count);
}
