// The invocation name every message starts with, and the version banner.
#pragma once

// Set by each program's start-up code before its first message.
extern const char *tool_program_name;

// Where the usage texts send bug reports (a build setting).
extern const char *const tool_report_bugs_address;

// Prints "Wox <program> <version>" and the notice lines to standard output,
// then ends the process with status 0.
[[noreturn]] void tool_print_version(const char *program_name);
