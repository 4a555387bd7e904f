// The invocation name every message starts with, the version banner and the
// end-of-run check of standard output.
#pragma once

// Set by each program's start-up code before its first message.
extern const char *tool_program_name;

// Where the usage texts send bug reports (a build setting).
extern const char *const tool_report_bugs_address;

// Prints "Wox <program> <version>" and the notice lines to standard output,
// then ends the process with status 0.
[[noreturn]] void tool_print_version(const char *program_name);

// Called first thing in every program: at exit, standard output is flushed
// and closed, and a failure prints "NAME: write error: REASON" on standard
// error and makes the status 1.
void tool_check_output_at_exit(const char *program_name);
// Flushes standard output: true when something written so far was lost,
// with the system's error number in *error (0 when no longer known).  The
// stream's error mark is cleared, so that a failure the caller reports in
// its own words is not reported again at exit.
bool tool_output_failed(int *error);
