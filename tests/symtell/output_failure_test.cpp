// A listing that cannot be written fails the run.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using namespace testsupport;

TEST(SymtellOutput, FailedWritesFailTheRun) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "a.c", "int counter = 1;\nint next(void) { return ++counter; }\n");
  expect_failed_output("symtell", {{"--version"}, {"--help"}, {object}, {"-S", "-n", object}});
}

}  // namespace
