// ostrel run in a scratch folder on files named there, so that its output
// and messages name them as given, with "ostrel" as its program name.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"

inline testsupport::run_result ostrel_in(const testsupport::scratch_dir &dir,
                                         const std::vector<std::string> &args) {
  testsupport::run_options options;
  options.cwd = dir.path();
  options.argv0 = "ostrel";
  return testsupport::run_program("ostrel", args, options);
}
