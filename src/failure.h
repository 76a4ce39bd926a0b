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
