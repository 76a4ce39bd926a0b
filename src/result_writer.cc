// Result layouts and atomic file replacement. A regular target is written to
// a temporary file in its own directory and renamed over it only once every
// byte is written and synced, so an earlier result survives any failure.
#include "result_writer.h"

#include <fcntl.h>
#include <poll.h>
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

// ---- temporary file cleanup on a fatal signal

char temporary_path[4096];
volatile std::sig_atomic_t temporary_exists = 0;

}  // namespace

void discard_temporary_result() noexcept {
  if (temporary_exists) ::unlink(temporary_path);
  temporary_exists = 0;
}

namespace {

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
struct sigaction previous_actions[sizeof kCleanupSignals / sizeof kCleanupSignals[0]];

void remove_temporary_and_reraise(int signal_number) {
  discard_temporary_result();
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

// The descriptor that `path` names when it is one of this process's own
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N), or -1.
int own_descriptor(const std::string& path) {
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  const std::string pid_prefix = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (const std::string& prefix :
       {std::string("/dev/fd/"), std::string("/proc/self/fd/"), std::string("/proc/thread-self/fd/"),
        pid_prefix}) {
    if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) continue;
    int fd = 0;
    const auto parsed = std::from_chars(path.data() + prefix.size(), path.data() + path.size(), fd);
    if (parsed.ec == std::errc() && parsed.ptr == path.data() + path.size()) return fd;
  }
  return -1;
}

struct ResolvedTarget {
  std::string path;         // the last path of the link chain
  int own_descriptor = -1;  // set when the chain passes through one of our descriptors
  bool loops = false;       // too many links: a loop, or a chain no open would follow
};

// Follows symbolic links to the path that should receive the file, so a link
// keeps pointing at the updated file; a dangling link leads to its target.
// Notes a hop through one of this process's descriptors (/dev/stdout and the
// like): that file is already open, and replacing it would cut the process
// off from its own output.
ResolvedTarget resolve_links(std::string path) {
  ResolvedTarget resolved;
  constexpr int kMaxHops = 40;  // what the kernel follows before ELOOP
  for (int hops = 0;; ++hops) {
    if (resolved.own_descriptor < 0) resolved.own_descriptor = own_descriptor(path);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    if (hops == kMaxHops) {
      resolved.loops = true;
      break;
    }
    std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 2);
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
    if (length < 0) break;
    std::string next(target.data(), static_cast<std::size_t>(length));
    path = (!next.empty() && next[0] == '/') ? next : directory_of(path) + "/" + next;
  }
  resolved.path = path;
  return resolved;
}

mode_t created_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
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

// `existing` describes the file being replaced, if there is one: the new file
// keeps its mode and, where the process may set them, its owner and group,
// as writing the file in place would.
WriteStatus write_replacing(const std::string& target, const struct stat* existing, Layout layout,
                            const CommunityMap& coms, const NameTable& names,
                            std::uint32_t node_count) {
  if (existing && ::access(target.c_str(), W_OK) != 0) return WriteStatus::cannot_open;
  const std::string directory = directory_of(target);
  const std::size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) return WriteStatus::cannot_open;
  // The base name shows whose temporary file it is, unless it would make the
  // temporary name too long for the file system.
  constexpr std::size_t kLongestNamedBase = 200;
  const std::string pattern = directory + (base.size() <= kLongestNamedBase
                                               ? "/." + base + ".tmp-XXXXXX"
                                               : std::string("/.vanso.tmp-XXXXXX"));
  if (pattern.size() >= sizeof temporary_path) return WriteStatus::cannot_open;

  TemporaryFileGuard guard;
  // No cleanup signal may come between creating the file and noting it.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (int signal_number : kCleanupSignals) sigaddset(&blocked, signal_number);
  ::sigprocmask(SIG_BLOCK, &blocked, &previous);
  std::memcpy(temporary_path, pattern.c_str(), pattern.size() + 1);
  const int fd = ::mkostemp(temporary_path, O_CLOEXEC);
  if (fd >= 0) temporary_exists = 1;
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) return WriteStatus::cannot_open;

  bool ok;
  if (existing) {
    ok = ::fchmod(fd, existing->st_mode & 07777) == 0;
    if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) {
      if (::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
        (void)::fchown(fd, static_cast<uid_t>(-1), existing->st_gid);
      }
    }
  } else {
    ok = ::fchmod(fd, created_file_mode()) == 0;
  }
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
  const ResolvedTarget target = resolve_links(path);
  if (target.loops) return WriteStatus::cannot_open;
  // A descriptor of our own is written as it is, sharing its offset, so
  // /dev/stdout shows the result even when it is redirected to a file.
  if (target.own_descriptor >= 0) {
    return write_to_descriptor(target.own_descriptor, layout, coms, names, node_count);
  }
  struct stat info {};
  if (::stat(target.path.c_str(), &info) != 0) {
    if (errno != ENOENT) return WriteStatus::cannot_open;
    return write_replacing(target.path, nullptr, layout, coms, names, node_count);
  }
  // A directory cannot be replaced by a result; devices and FIFOs are written
  // as they are.
  if (S_ISDIR(info.st_mode)) return WriteStatus::cannot_open;
  if (!S_ISREG(info.st_mode)) return write_in_place(target.path, layout, coms, names, node_count);
  return write_replacing(target.path, &info, layout, coms, names, node_count);
}
