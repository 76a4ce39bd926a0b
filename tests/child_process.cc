/*
 * Runs a program as a forked child whose stdout and stderr are pipes, set up by the child from
 * RunOptions before exec. The parent reads both pipes with poll until each reaches end of file,
 * then waits for the child and decodes its status. Any failure in the child before exec ends it
 * with status 127.
 */
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

bool redirect(const std::string& path, int flags, int target) {
  const int fd = ::open(path.c_str(), flags, 0644);
  // A failed open or dup2 returns false before close; once dup2 succeeds, target holds the file
  // and the descriptor is no longer needed.
  if (fd < 0 || ::dup2(fd, target) < 0) return false;
  ::close(fd);
  return true;
}

// In the child, before exec: streams, folder, umask and limits as asked.
bool set_up_child(const RunOptions& options) {
  // This runs after the pipe was placed on stdout, so it replaces the pipe; it also comes before
  // chdir, so a relative path resolves against the parent's folder.
  if (!options.stdout_path.empty() && !redirect(options.stdout_path, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO)) {
    return false;
  }
  if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) return false;
  if (options.umask) ::umask(*options.umask);
  if (!options.stdin_path.empty() && !redirect(options.stdin_path, O_RDONLY, STDIN_FILENO)) return false;
  if (options.file_size_limit) {
    ::signal(SIGXFSZ, options.file_size_signal ? SIG_DFL : SIG_IGN);
    const struct rlimit limit {*options.file_size_limit, *options.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  }
  if (options.address_space_limit) {
    const struct rlimit limit {*options.address_space_limit, *options.address_space_limit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return false;
  }
  if (options.one_process_as_nobody) {
    const struct rlimit one {1, 1};
    // Groups and gid go before setuid, since once uid 65534 is taken they can no longer be
    // changed.
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
           ::setrlimit(RLIMIT_NPROC, &one) == 0;
  }
  return true;
}

// Reads both pipes until the child has closed them.
void drain(int out_fd, int err_fd, RunResult& result) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores a negative descriptor, so the closed pipe stops being watched.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

RunResult run_program(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> words{options.binary};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    // Only descriptors 1 and 2 keep the write ends open, so the parent's reads end once the child
    // closes them.
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    if (set_up_child(options)) ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  RunResult result;
  // Draining before waitpid keeps a child from blocking on a full pipe.
  drain(out_pipe[0], err_pipe[0], result);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}
