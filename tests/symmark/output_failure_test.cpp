// Listings and printed members that cannot be written fail the run (the
// printing in its own words); a FIFO named as a member to add is refused
// without waiting.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using namespace testsupport;

TEST(SymmarkOutput, FailedWritesFailTheRun) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "a.c", "int counter = 1;\n");
  std::string library = dir.file("lib.a");
  run_result made = run_program("packle", {"rc", library, object});
  ASSERT_EQ(made.status, 0) << made.err;
  expect_failed_output("symmark", {{"--version"}, {"--help"}});
  expect_failed_output("packle", {{"--version"}, {"--help"}, {"t", library}, {"tv", library}});
  expect_failed_output("packle", {{"p", library}}, {}, program("packle") + ": stdout: ");
}

TEST(SymmarkOutput, FifoMemberIsRefusedAtOnce) {
  scratch_dir dir;
  std::string fifo = make_fifo(dir, "fifo");
  run_options limited;
  limited.time_limit = 10;
  run_result r = run_program("packle", {"rc", dir.file("lib.a"), fifo}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, program("packle") + ": " + fifo + ": Illegal seek\n");
}

}  // namespace
