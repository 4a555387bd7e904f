// Help and version texts that cannot be written fail the run.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

TEST(LinkherdOutput, FailedWritesFailTheRun) {
  testsupport::expect_failed_output("linkherd", {{"--version"}, {"--help"}});
}

}  // namespace
