// Runs in which nothing checks the input before the library opens it: the
// library itself must refuse a FIFO instead of waiting for a writer that
// never comes.  Each run has a time limit, so that a wait fails the test
// instead of stopping the suite.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using namespace testsupport;

struct fifo_case {
  const char *what;
  std::vector<std::string> argv;  // "FIFO" stands for the FIFO's path
  const char *message;            // what follows the FIFO's path on standard error
};

const fifo_case fifo_cases[] = {
    {"import library identified", {"impforge", "--identify", "FIFO"}, "Can't open .lib file: "},
    {"objects scanned for exports", {"impforge", "--export-all-symbols", "FIFO"}, "Unable to open object file: "},
    {"PE link", {PE_LINK_DRIVER, "-o", "out.exe", "FIFO"}, ""},
    {"ELF link", {ELF_LINK_DRIVER, "-o", "out.elf", "FIFO"}, ""},
};

void PrintTo(const fifo_case &c, std::ostream *out) { *out << c.what; }

class LibraryRefusesFifo : public ::testing::TestWithParam<fifo_case> {};

TEST_P(LibraryRefusesFifo, AtOnce) {
  const fifo_case &c = GetParam();
  scratch_dir dir;
  std::string fifo = make_fifo(dir, "input");
  std::vector<std::string> argv;
  for (const std::string &a : c.argv) argv.push_back(a == "FIFO" ? fifo : a);
  if (argv[0] == "impforge") argv[0] = program("impforge");
  run_options limited;
  limited.cwd = dir.path();
  limited.time_limit = 10;
  run_result r = run(argv, limited);
  EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
  std::string expected = c.message + fifo + ": Illegal seek\n";
  EXPECT_NE(r.err.find(expected), std::string::npos) << c.what << ": " << r.err;
}

INSTANTIATE_TEST_SUITE_P(Runs, LibraryRefusesFifo, ::testing::ValuesIn(fifo_cases),
                         [](const auto &info) { return row_test_name(info.index, info.param.what); });

}  // namespace
