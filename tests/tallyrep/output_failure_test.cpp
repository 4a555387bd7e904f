// Reports that cannot be written fail the run; notes, data and sources that
// are special files get their messages without waiting.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tally_fixture.h"

namespace {

using namespace testsupport;
using tallytest::tally_dir;

TEST(TallyrepOutput, FailedWritesFailTheRun) {
  tally_dir dir;
  dir.t1();
  run_options in_dir;
  in_dir.cwd = dir.path();
  expect_failed_output("tallyrep", {{"--version"}, {"--help"}, {"-n", "a.c"}, {"-f", "a.c"}}, in_dir,
                       "tallyrep: write error: ");
}

TEST(TallyrepOutput, SpecialInputsDoNotWait) {
  run_options limited;
  limited.time_limit = 10;
  {
    tally_dir dir;
    dir.t1();
    unlink(dir.file("a.tlyn").c_str());
    mkfifo(dir.file("a.tlyn").c_str(), 0600);
    limited.cwd = dir.path();
    run_result r = run_program("tallyrep", {"a.c"}, limited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "a.tlyn:cannot open notes file\n");
  }
  {
    tally_dir dir;
    dir.t1();
    unlink(dir.file("a.tlyd").c_str());
    mkfifo(dir.file("a.tlyd").c_str(), 0600);
    limited.cwd = dir.path();
    run_result r = run_program("tallyrep", {"-n", "a.c"}, limited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "a.tlyd:cannot open data file, assuming not executed\n");
  }
  // A source that is a FIFO or a folder gets its message and the run goes on.
  for (bool fifo : {true, false}) {
    tally_dir dir;
    dir.t1();
    unlink(dir.file("a.c").c_str());
    if (fifo)
      mkfifo(dir.file("a.c").c_str(), 0600);
    else
      mkdir(dir.file("a.c").c_str(), 0755);
    tally_dir::set_age(dir.file("a.c"), 200);
    limited.cwd = dir.path();
    run_result r = run_program("tallyrep", {"a.c"}, limited);
    EXPECT_EQ(r.status, 0) << fifo;
    EXPECT_EQ(r.err, "Cannot open source file a.c\n");
    EXPECT_TRUE(dir.exists("a.c.tallyrep"));
  }
}

}  // namespace
