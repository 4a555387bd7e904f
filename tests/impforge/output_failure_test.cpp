// Reports and a .def file that cannot be written fail the run; a
// module-definition file that is a FIFO is not waited on.
#include <gtest/gtest.h>

#include "impforge/impforge_inputs.h"
#include "zob_archive/archive_builder.h"

namespace {

using namespace testsupport;
using impforgetest::run_impforge;

TEST(ImpforgeOutput, FailedWritesFailTheRun) {
  scratch_dir dir;
  std::string member = read_file(
      compile(dir, target::mingw_i386, "t.s", ".section .idata$7\n.asciz \"foo.dll\"\n", {}, "t.o"));
  archivetest::archive_builder archive;
  archive.member("t.o/", member);
  std::string library = dir.write("x.a", archive.bytes);
  expect_failed_output("impforge", {{"--version"}, {"--help"}, {"--identify", library}});
}

TEST(ImpforgeOutput, LostDefFileFailsTheRun) {
  scratch_dir dir;
  dir.write("in.def", "EXPORTS\n  alpha\n");
  run_result r = run_impforge(dir, {"-d", "in.def", "-z", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "impforge: /dev/full: write error: No space left on device\n");
}

// Read as a stream: with no writer it is an empty file at once.
TEST(ImpforgeOutput, FifoDefFileIsNotWaitedOn) {
  scratch_dir dir;
  make_fifo(dir, "in.def");
  run_options limited;
  limited.cwd = dir.path();
  limited.argv0 = "impforge";
  limited.time_limit = 10;
  run_result r = run_program("impforge", {"-d", "in.def"}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "impforge: Syntax error in def file in.def:1\n");
}

}  // namespace
