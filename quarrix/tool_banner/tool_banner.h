// The invocation name every message starts with, the version banner and the
// end-of-run check of standard output, and the names of the files a run
// makes, removed when a signal stops it.
#pragma once

#include <signal.h>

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

// Called by every program that writes files: a write past the file-size
// limit fails with "File too large" instead of ending the run unreported,
// and an interrupt, termination or hang-up removes every name noted below
// (newest first) before the run ends by the same signal.
void tool_guard_made_files();
// A file, or a folder (removed once empty), the run is about to make: noted
// before it exists, so that no signal finds it unnamed.  Only a regular file
// is removed, never a link or a device found under the name.
void tool_note_made(const char *path, bool folder = false);
// The name is no longer the run's to remove: renamed into place, or removed.
void tool_forget_made(const char *path);
// Removes every noted name now and forgets them: for the exit of a run that
// failed after making files.
void tool_remove_made();
// Around making a file whose name is known only once it exists (mkstemp):
// the signals wait until the name is noted.
void tool_hold_stopping_signals(sigset_t *saved);
void tool_release_stopping_signals(const sigset_t *saved);
// The child the run waits for (0: none): a stop is passed on to it, and the
// run removes its names only once the child has ended, so that nothing the
// child still writes outlives them.
void tool_pass_stops_to(pid_t child);
