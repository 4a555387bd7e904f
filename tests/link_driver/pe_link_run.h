// Running the link driver and ostrel in a test's scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace pe_link_run {

// Runs the link driver and ostrel with the scratch folder as working directory, so tests can name
// inputs and outputs by bare file names. link returns the whole result unchecked, for runs that
// are meant to fail, while ostrel expects status 0.
inline testsupport::run_result link(const std::vector<std::string> &args,
                                    const testsupport::scratch_dir &dir) {
  std::vector<std::string> argv{LINK_DRIVER_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::run_options options;
  options.cwd = dir.path();
  return testsupport::run(argv, options);
}

// A nonzero status marks the test as failed but does not stop it; the caller still gets the
// output.
inline std::string ostrel(const std::vector<std::string> &args,
                          const testsupport::scratch_dir &dir) {
  testsupport::run_options options;
  options.cwd = dir.path();
  testsupport::run_result r = testsupport::run_program("ostrel", args, options);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

}  // namespace pe_link_run
