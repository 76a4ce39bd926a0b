// Runs a program of the build as a child process, the way a user's shell
// would, and captures what it prints.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct RunOptions {
  std::string binary;                     // the program to run
  std::string cwd;                        // the child's working directory
  std::optional<rlim_t> file_size_limit;  // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
  std::optional<rlim_t> address_space_limit;  // RLIMIT_AS in bytes
  bool file_size_signal = false;  // with the limit: leave SIGXFSZ at its fatal default
  std::string stdin_path;  // when set, the child's stdin reads this file
  bool one_process_as_nobody = false;  // root only: run as uid 65534 with RLIMIT_NPROC 1
  std::optional<mode_t> umask;
  std::string stdout_path;  // when set, the child's stdout goes to this file instead
};

struct RunResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  int signal = 0;      // the signal that ended the child, if one did
  std::string out;
  std::string err;
};

// Runs `options.binary` with `args` (argv[0] excluded) through fork/exec,
// capturing both streams through pipes drained together so neither can fill
// up. A child that cannot be set up as asked exits with 127.
RunResult run_program(const std::vector<std::string>& args, const RunOptions& options);
