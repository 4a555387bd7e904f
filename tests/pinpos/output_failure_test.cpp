// Answers that cannot be written fail the run.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using namespace testsupport;

TEST(PinposOutput, FailedWritesFailTheRun) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "a.c", "int next(int x) { return x + 1; }\n", {"-g"});
  run_options from_input;
  from_input.input = "0\n4\n";
  // The first call covers fixed texts and an answer to an address argument; the second gives no
  // address, so 0 and 4 come from standard input.
  expect_failed_output("pinpos", {{"--version"}, {"--help"}, {"-e", object, "0"}});
  expect_failed_output("pinpos", {{"-f", "-e", object}}, from_input);
}

}  // namespace
