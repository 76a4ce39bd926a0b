/*
 * Ends the process on failure with the matching exit status after writing to stderr; usage and
 * input messages first clear the status line. Out-of-memory reporting keeps its cleanup and the
 * current phase in atomics, so any thread can report without allocating.
 */
#include "failure.h"
#include "messages.h"
#include "progress.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

void report_error_line(std::string_view line) {
  clear_status_line();
  std::cerr << line << '\n' << std::flush;
}

void write_usage() { report_error_line(messages::vanso_usage()); }

void fail_usage(std::string_view message) {
  if (!message.empty()) report_error_line(message);
  write_usage();
  std::exit(kExitUsage);
}

void fail_input(std::string_view message) {
  report_error_line(message);
  std::exit(kExitFailure);
}

namespace {

std::atomic<const char*> run_phase{"start-up"};
std::atomic<void (*)() noexcept> out_of_memory_cleanup{nullptr};

void handle_out_of_memory() { fail_out_of_memory(); }

}  // namespace

void install_out_of_memory_handler(void (*cleanup)() noexcept) {
  out_of_memory_cleanup = cleanup;
  std::set_new_handler(handle_out_of_memory);
}

void set_run_phase(const char* phase) { run_phase = phase; }

void fail_out_of_memory() noexcept {
  static std::atomic_flag reported = ATOMIC_FLAG_INIT;
  // Only the first failing thread reports; later ones pause until its _exit ends the process.
  if (reported.test_and_set()) {
    for (;;) ::pause();
  }
  if (const auto cleanup = out_of_memory_cleanup.load()) cleanup();
  const char* const parts[] = {"Out of memory during ", run_phase.load(), ".\n"};
  for (const char* part : parts) {
    // A short write resumes where it stopped; an error or zero write drops the rest of that part.
    for (std::size_t left = std::strlen(part); left > 0;) {
      const ssize_t wrote = ::write(STDERR_FILENO, part, left);
      if (wrote <= 0) break;
      part += wrote;
      left -= static_cast<std::size_t>(wrote);
    }
  }
  ::_exit(kExitFailure);
}
