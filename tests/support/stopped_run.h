// Runs stopped from outside: a program held at its first message on
// standard error and then sent a signal, and a program run under a
// file-size limit.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

struct stopped_run {
  bool held = false;            // the program was seen waiting in its write to standard error
  std::set<std::string> made;   // names that were new in the folder while it waited
  int status = -1;              // exit status, or 128 + signal number
};

// Runs the program in `dir` with standard error on a pipe already full, so
// that its first message blocks it; once it waits there, sends `signal`.
// `made` lists what the folder held then that it did not hold before.
stopped_run stop_at_first_message(std::string_view name, const std::vector<std::string> &args,
                                  const scratch_dir &dir, int signal, int time_limit = 30);

// The same, without the full pipe: the signal goes once `marker` exists (a
// file a helper program of the run makes when it starts waiting).  Standard
// error is a pipe the test does not read: the run must not fill it.
stopped_run stop_when_present(std::string_view name, const std::vector<std::string> &args,
                              const scratch_dir &dir, const std::string &marker, int signal,
                              int time_limit = 30);

// The same, once the program has waited in an open(2) for a while (the open
// of a FIFO that nobody reads).
stopped_run stop_while_opening(std::string_view name, const std::vector<std::string> &args,
                               const scratch_dir &dir, int signal, int time_limit = 30);

// Runs the program in `dir` from a shell whose file-size limit is `blocks`
// KiB, in at most 60 s.
run_result run_with_size_limit(std::string_view name, const std::vector<std::string> &args,
                               const scratch_dir &dir, int blocks);

// The names in the folder (not below it).
std::set<std::string> folder_names(const std::string &path);

}  // namespace testsupport
