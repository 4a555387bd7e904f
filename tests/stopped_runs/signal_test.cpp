// A run stopped by SIGINT, SIGTERM or SIGHUP while it writes removes what it
// made (its output temporary, a new output, the archive copy's folder and
// member files, the import builder's temporaries) and ends by the same
// signal.  Each run is held at a warning it prints mid-write: standard
// error is a full pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "stopped_runs/stopped_inputs.h"
#include "support/stopped_run.h"
#include "zob_archive/archive_builder.h"

namespace {

using namespace testsupport;

struct signal_case {
  const char *what;
  const char *program;
  std::vector<std::string> args;
  int signal;
};

const signal_case signal_cases[] = {
    // "ignores binary architecture parameter": the output is open.
    {"copy in place", "tranbeck", {"-B", "i386", "big.o"}, SIGINT},
    {"copy to a new srec file", "tranbeck", {"-B", "i386", "-O", "srec", "big.o", "out.srec"}, SIGTERM},
    // "not stripping symbol `_x'": the temporary beside the input is open.
    {"strip in place", "strip", {"-N", "_x", "r.o"}, SIGHUP},
    {"strip to a new file", "strip", {"-N", "_x", "-o", "s.o", "r.o"}, SIGINT},
    // "Unable to recognise the format": the folder holds the first member.
    {"archive copy in place", "strip", {"lib.a"}, SIGTERM},
    {"archive copy to a new file", "tranbeck", {"lib.a", "new.a"}, SIGINT},
};

void PrintTo(const signal_case &c, std::ostream *out) { *out << c.what; }

class StoppedBySignal : public ::testing::TestWithParam<signal_case> {};

TEST_P(StoppedBySignal, RemovesWhatItMadeAndEndsByTheSignal) {
  const signal_case &c = GetParam();
  scratch_dir dir;
  std::string big = read_file(stopped_inputs::big_object(dir));
  std::string relocated = read_file(
      compile(dir, target::mingw_i386, "r.c", "extern int x;\nint f(void) { return x; }\n", {}, "r.o"));
  archivetest::archive_builder archive;
  archive.member("r.o/", relocated).member("notes.txt/", "plain text\n").member("big.o/", big);
  std::string library = dir.write("lib.a", archive.bytes);
  dir.write("x.def", stopped_inputs::many_exports(3));
  std::set<std::string> before = folder_names(dir.path());

  stopped_run r = stop_at_first_message(c.program, c.args, dir, c.signal);
  ASSERT_TRUE(r.held) << c.what << ": status " << r.status;
  EXPECT_FALSE(r.made.empty()) << c.what << ": nothing was made before the warning";
  EXPECT_EQ(r.status, 128 + c.signal) << c.what;
  std::set<std::string> after = folder_names(dir.path());
  EXPECT_EQ(after, before) << c.what;
  EXPECT_EQ(read_file(dir.file("big.o")), big);
  EXPECT_EQ(read_file(dir.file("r.o")), relocated);
  EXPECT_EQ(read_file(dir.file("lib.a")), archive.bytes);
}

INSTANTIATE_TEST_SUITE_P(Writers, StoppedBySignal, ::testing::ValuesIn(signal_cases),
                         [](const auto &info) { return row_test_name(info.index, info.param.what); });

// The import builder waits for its assembler, which waits at a gate the
// test holds: the library temporary and the first source are there.
TEST(StoppedBySignalImports, TheImportBuilderRemovesItsTemporaries) {
  scratch_dir dir, helper;
  dir.write("x.def", stopped_inputs::many_exports(3));
  std::string gate = make_fifo(helper, "gate");
  std::string started = helper.file("started");
  std::string kasm = helper.write("kasm", "#!/bin/sh\n: > '" + started + "'\nread line < '" + gate + "'\nexit 1\n");
  chmod(kasm.c_str(), 0755);
  const struct {
    std::vector<std::string> extra;
    std::set<std::string> kept;
  } cases[] = {{{}, {}}, {{"-n"}, {"th.s", "th.o"}}};
  for (const auto &c : cases) {
    std::filesystem::remove(started);
    std::set<std::string> before = folder_names(dir.path());
    std::vector<std::string> args{"-d", "x.def", "-l", "x.a", "--kasm", kasm, "--temp-prefix", "t"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    stopped_run r = stop_when_present("impforge", args, dir, started, SIGTERM);
    // The assembler is let go: it ends without writing.
    int fd = open(gate.c_str(), O_WRONLY);
    if (fd >= 0) close(fd);
    ASSERT_TRUE(r.held) << "status " << r.status;
    EXPECT_TRUE(r.made.count("th.s") == 1 && r.made.size() >= 2) << r.made.size();
    EXPECT_EQ(r.status, 128 + SIGTERM);
    std::set<std::string> expected = before;
    expected.insert(c.kept.begin(), c.kept.end());
    EXPECT_EQ(folder_names(dir.path()), expected);
    for (const std::string &k : c.kept) std::filesystem::remove(dir.file(k));
  }
}

// A FIFO named as the library: the open waits for a reader, and a stop then
// removes the whole library waiting in its temporary.
TEST(StoppedBySignalImports, AStopWhileOpeningAFifoRemovesTheTemporary) {
  scratch_dir dir;
  dir.write("x.def", stopped_inputs::many_exports(3));
  make_fifo(dir, "o");
  std::set<std::string> before = folder_names(dir.path());
  stopped_run r = stop_while_opening(
      "impforge", {"-d", "x.def", "-l", "o", "--kasm", stopped_inputs::assembler()}, dir, SIGTERM);
  ASSERT_TRUE(r.held) << "status " << r.status;
  EXPECT_TRUE(std::any_of(r.made.begin(), r.made.end(),
                          [](const std::string &n) { return n.rfind("st", 0) == 0; }))
      << r.made.size();
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(folder_names(dir.path()), before);
}

}  // namespace
