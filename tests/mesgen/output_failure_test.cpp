// Help and version texts that cannot be written fail the run; a message
// script that is a FIFO is refused without waiting.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using namespace testsupport;

TEST(MesgenOutput, FailedWritesFailTheRun) { expect_failed_output("mesgen", {{"--version"}, {"--help"}}); }

TEST(MesgenOutput, FifoScriptIsRefusedAtOnce) {
  scratch_dir dir;
  make_fifo(dir, "app.mc");
  run_options limited;
  limited.cwd = dir.path();
  limited.time_limit = 10;
  run_result r = run_program("mesgen", {"app.mc"}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, program("mesgen") + ": unable to read contents of app.mc\n");
}

}  // namespace
