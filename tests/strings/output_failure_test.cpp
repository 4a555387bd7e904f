// Strings that cannot be written fail the run; a FIFO is scanned as a stream
// but not waited on, and a folder gets its message.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using namespace testsupport;

TEST(StringsOutput, FailedWritesFailTheRun) {
  scratch_dir dir;
  std::string text = dir.write("text", "some printable words\n");
  run_options from_input;
  from_input.input = "words on standard input\n";
  expect_failed_output("strings", {{"--version"}, {"--help"}, {text}});
  expect_failed_output("strings", {{}}, from_input);
}

TEST(StringsOutput, SpecialInputsDoNotWait) {
  scratch_dir dir;
  special_files special = make_special_files(dir);
  run_options limited;
  limited.time_limit = 10;
  run_result r = run_program("strings", {special.fifo}, limited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = run_program("strings", {special.folder}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, program("strings") + ": " + special.folder + ": Is a directory\n");
}

}  // namespace
