// A report that cannot be written fails the run, and special files named as
// inputs, response files among them, are refused without waiting.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using namespace testsupport;

TEST(OstrelOutput, FailedWritesFailTheRun) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "a.c", "int counter = 1;\nint next(void) { return ++counter; }\n");
  expect_failed_output("ostrel", {{"--version"}, {"-H"}, {"-h", object}, {"-d", "-t", object}});
}

TEST(OstrelOutput, SpecialInputsAreRefusedAtOnce) {
  scratch_dir dir;
  special_files special = make_special_files(dir);
  run_options limited;
  limited.time_limit = 10;
  for (const std::string &input : {special.fifo, special.folder, special.zero}) {
    run_result r = run_program("ostrel", {"-h", input}, limited);
    EXPECT_EQ(r.status, 1) << input;
    EXPECT_EQ(r.err, program("ostrel") + ": Warning: '" + input + "' is not an ordinary file\n");
  }
  // A response file that cannot be read stays an argument: here a file name.
  for (const std::string &input : {special.fifo, special.folder}) {
    run_result r = run_program("ostrel", {"-h", "@" + input}, limited);
    EXPECT_EQ(r.status, 1) << input;
    EXPECT_EQ(r.err, program("ostrel") + ": '@" + input + "': No such file\n");
  }
}

}  // namespace
