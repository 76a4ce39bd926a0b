#include "failure.h"

#include <cstdlib>
#include <iostream>
#include <string>

void report_error_line(std::string_view line) {
  std::cerr << line << '\n' << std::flush;
}

void write_usage() {
  report_error_line("options: ");
  report_error_line("giving inputfile using: -i inputfilepath");
  report_error_line("giving outputfile in n2c format using: -on2c outputfilepath");
  report_error_line("giving outputfile in c2n format using: -oc2n outputfilepath");
  report_error_line("giving parameter p using: -p paramerter_p");
}

void fail_usage(std::string_view message) {
  if (!message.empty()) report_error_line(message);
  write_usage();
  std::exit(kExitUsage);
}

void fail_input(std::string_view message) {
  report_error_line(message);
  std::exit(kExitFailure);
}
