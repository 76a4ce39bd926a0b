// Replacing a file so that a failure never leaves a half-written one. A
// regular target is written to a temporary file in its own directory and
// renamed over it only once every byte is written and synced; a fatal signal
// meanwhile removes the temporary file before the process dies by it.
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <vector>

namespace {

// ---- temporary file cleanup on a fatal signal

char temporary_path[4096];
volatile std::sig_atomic_t temporary_exists = 0;

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
struct sigaction previous_actions[sizeof kCleanupSignals / sizeof kCleanupSignals[0]];

void remove_temporary_file() noexcept {
  if (temporary_exists) ::unlink(temporary_path);
  temporary_exists = 0;
}

void remove_temporary_and_reraise(int signal_number) {
  remove_temporary_file();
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
FileStatus write_to_descriptor(int fd, const ContentWriter& write_content) {
  if (::fcntl(fd, F_GETFL) < 0) return FileStatus::cannot_open;
  return write_content(fd) ? FileStatus::ok : FileStatus::cannot_write;
}

FileStatus write_in_place(const std::string& path, const ContentWriter& write_content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return FileStatus::cannot_open;
  const bool written = write_content(fd);
  const bool closed = ::close(fd) == 0;
  return written && closed ? FileStatus::ok : FileStatus::cannot_write;
}

// `existing` describes the file being replaced, if there is one: the new file
// keeps its mode and, where the process may set them, its owner and group,
// as writing the file in place would.
FileStatus write_replacing(const std::string& target, const struct stat* existing,
                           const ContentWriter& write_content) {
  if (existing && ::access(target.c_str(), W_OK) != 0) return FileStatus::cannot_open;
  const std::string directory = directory_of(target);
  const std::size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) return FileStatus::cannot_open;
  // The base name shows whose temporary file it is, unless it would make the
  // temporary name too long for the file system.
  constexpr std::size_t kLongestNamedBase = 200;
  const std::string pattern = directory + (base.size() <= kLongestNamedBase
                                               ? "/." + base + ".tmp-XXXXXX"
                                               : std::string("/.vanso.tmp-XXXXXX"));
  if (pattern.size() >= sizeof temporary_path) return FileStatus::cannot_open;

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
  if (fd < 0) return FileStatus::cannot_open;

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
  ok = ok && write_content(fd);
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temporary_path, target.c_str()) == 0;
  if (!ok) ::unlink(temporary_path);
  temporary_exists = 0;
  return ok ? FileStatus::ok : FileStatus::cannot_write;
}

}  // namespace

FileStatus write_file_atomically(const std::string& path, const ContentWriter& write_content) {
  if (path.empty()) return FileStatus::cannot_open;
  const ResolvedTarget target = resolve_links(path);
  if (target.loops) return FileStatus::cannot_open;
  // A descriptor of our own is written as it is, sharing its offset, so
  // /dev/stdout shows the result even when it is redirected to a file.
  if (target.own_descriptor >= 0) return write_to_descriptor(target.own_descriptor, write_content);
  struct stat info {};
  if (::stat(target.path.c_str(), &info) != 0) {
    if (errno != ENOENT) return FileStatus::cannot_open;
    return write_replacing(target.path, nullptr, write_content);
  }
  // A directory cannot be replaced by a file; devices and FIFOs are written
  // as they are.
  if (S_ISDIR(info.st_mode)) return FileStatus::cannot_open;
  if (!S_ISREG(info.st_mode)) return write_in_place(target.path, write_content);
  return write_replacing(target.path, &info, write_content);
}

namespace {

std::string reason_unless_allowed(const std::string& path, int mode) {
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? std::string() : std::strerror(errno);
}

}  // namespace

// The same walk as write_file_atomically, asking at each step what it would do.
std::string unwritable_reason(const std::string& path) {
  if (path.empty()) return std::strerror(ENOENT);
  const ResolvedTarget target = resolve_links(path);
  if (target.loops) return std::strerror(ELOOP);
  if (target.own_descriptor >= 0) {
    return ::fcntl(target.own_descriptor, F_GETFL) < 0 ? std::strerror(errno) : std::string();
  }
  struct stat info {};
  const bool exists = ::stat(target.path.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) return std::strerror(errno);
  if (exists && S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  if (exists && !S_ISREG(info.st_mode)) return reason_unless_allowed(target.path, W_OK);
  if (exists) {
    const std::string reason = reason_unless_allowed(target.path, W_OK);
    if (!reason.empty()) return reason;
  }
  if (target.path.back() == '/') return std::strerror(EISDIR);
  // A new file, or the temporary one beside the file it replaces.
  return reason_unless_allowed(directory_of(target.path), W_OK | X_OK);
}

void discard_temporary_file() noexcept { remove_temporary_file(); }
