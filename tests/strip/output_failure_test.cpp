// Verbose, help and version texts that cannot be written fail the run; a
// FIFO named as a section's contents is refused without waiting.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using namespace testsupport;

TEST(StripOutput, FailedWritesFailTheRun) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "a.c", "int counter = 1;\n");
  std::string copy = dir.file("copy.o");
  expect_failed_output("strip", {{"--version"}, {"--help"}, {"-v", "-o", copy, object}});
  expect_failed_output("tranbeck", {{"--version"}, {"--help"}, {"-v", object, copy}});
}

TEST(StripOutput, FifoSectionContentsAreRefusedAtOnce) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "a.c", "int counter = 1;\n");
  std::string fifo = make_fifo(dir, "fifo");
  run_options limited;
  limited.time_limit = 10;
  run_result r = run_program("tranbeck", {"--add-section", ".extra=" + fifo, object, dir.file("copy.o")}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, program("tranbeck") + ": cannot open: " + fifo + ": Illegal seek\n");
}

}  // namespace
