// The process-wide settings and the command-line parser.
#pragma once

#include <cstdint>

extern const char* inputfile;
extern const char* n2c_outputfile;
extern const char* c2n_outputfile;
extern const char* record_outputfile;  // the run's record (run_record.h)
extern const char* soft_outputfile;     // -osoft: soft memberships
extern const char* gexf_outputfile;     // -ogexf
extern const char* graphml_outputfile;  // -ographml
extern const char* comment_chars;  // null: no line is a comment
extern bool two_fields;             // the first two fields of a line, blank lines skipped
extern std::uint64_t header_lines;  // the first lines of the input, skipped
extern double para_p;
extern int thread_count;  // 0: as OMP_NUM_THREADS says, else every core

enum class ProgressSetting { automatic, on, off };  // automatic: when stderr is a terminal
extern ProgressSetting progress_setting;
extern bool quiet;  // no console lines on standard output

// Fills the settings from the command line, or reports a usage error and ends
// the process with the usage exit status.
void parse_args(int argc, char** argv);

// "-" as an output path stands for standard output.
bool is_standard_output(const char* path);
const char* output_path(const char* path);  // the path to open: /dev/stdout for "-"
bool any_output_is_standard_output();
// Before any work: names each output that cannot be created or replaced,
// with why, and returns false; a run with no output at all is told so.
bool check_outputs();
