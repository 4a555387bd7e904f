// Help and version texts that cannot be written fail the run; a FIFO named
// as a file to edit is refused without waiting.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using namespace testsupport;

TEST(HdrpatchOutput, FailedWritesFailTheRun) { expect_failed_output("hdrpatch", {{"--version"}, {"--help"}}); }

TEST(HdrpatchOutput, FifoIsRefusedAtOnce) {
  scratch_dir dir;
  std::string fifo = make_fifo(dir, "fifo");
  run_options limited;
  limited.time_limit = 10;
  run_result r = run_program("hdrpatch", {"--output-type=exec", fifo}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, program("hdrpatch") + ": Error: '" + fifo + "' is not an ordinary file\n");
}

}  // namespace
