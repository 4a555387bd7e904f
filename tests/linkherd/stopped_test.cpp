// linkherd stopped once the export file exists, while the driver's second
// pass runs: the stop is passed on to the driver, and the export file, the
// first pass's DLL and the made-up files go before the run ends by it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "linkherd/linkherd_inputs.h"
#include "support/stopped_run.h"

namespace {

using namespace testsupport;

TEST(LinkherdStopped, AfterTheExportStepLeavesNothing) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    scratch_dir dir, helper;
    std::string gate = make_fifo(helper, "gate");
    std::string started = helper.file("started");
    std::string finished = helper.file("finished");
    // The fourth call, the driver's second pass, waits at the gate.
    std::string driver = linkherdtest::write_script(
        dir, "D",
        std::string(linkherdtest::stand_in_prelude) + "if [ \"$count\" = 4 ]; then : > '" + started +
            "'; read line < '" + gate + "'; fi\n" + linkherdtest::driver_body + "if [ \"$count\" = 4 ]; then : > '" +
            finished + "'; fi\n");
    std::string builder = linkherdtest::write_script(
        dir, "I", std::string(linkherdtest::stand_in_prelude) + linkherdtest::builder_body);
    std::set<std::string> before = folder_names(dir.path());
    std::string saved_tmpdir = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", dir.path().c_str(), 1);
    stopped_run r = stop_when_present(
        "linkherd", {"--driver-name", driver, "--impforge-name", builder, "-o", "foo.dll", "foo.o"}, dir,
        started, signal);
    if (saved_tmpdir.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    // A driver that outlived the run would wait here for ever: let it go,
    // and let it finish what it writes.
    int fd = open(gate.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      close(fd);
      for (int i = 0; i < 500 && !std::filesystem::exists(finished); i++) usleep(10000);
    }
    ASSERT_TRUE(r.held) << signal << ": status " << r.status;
    EXPECT_TRUE(r.made.count("foo.exp") == 1 && r.made.count("foo.dll") == 1) << signal;
    EXPECT_EQ(r.status, 128 + signal);
    std::set<std::string> after = folder_names(dir.path());
    after.erase("calls.count");
    after.erase("calls.log");
    EXPECT_EQ(after, before) << signal;
  }
}

}  // namespace
