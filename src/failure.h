// The one place that ends the process on failure: each kind of failure has its
// exit status and writes its exact message before exiting.
#pragma once

#include <string_view>

enum ExitStatus : int {
  kExitSuccess = 0,
  kExitFailure = 1,  // unreadable input, a data error, or an output not written
  kExitUsage = 2,    // the command line could not be understood
};

// Writes `line` and a newline to stderr, flushed.
void report_error_line(std::string_view line);

// Writes the usage text to stderr.
void write_usage();

// Prints `message` (when not empty), then the usage text; exits with kExitUsage.
[[noreturn]] void fail_usage(std::string_view message);

// Prints `message` and exits with kExitFailure.
[[noreturn]] void fail_input(std::string_view message);

// Out of memory. From install_out_of_memory_handler on, a failed allocation
// on any thread runs `cleanup`, writes "Out of memory during PHASE." (the
// last phase set) and exits with kExitFailure at once: without unwinding,
// which a thread of a parallel loop cannot do, and without allocating, since
// the heap is exhausted. `cleanup` must be async-signal-safe. If several
// threads fail together, one reports and the others wait for the exit.
void install_out_of_memory_handler(void (*cleanup)() noexcept);
void set_run_phase(const char* phase);  // a string that lives as long as the process
[[noreturn]] void fail_out_of_memory() noexcept;
