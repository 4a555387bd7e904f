// Under a file-size limit a write fails with "File too large": the run
// fails with status 1 naming the output, and leaves neither a partial
// output nor a temporary, and an input rewritten in place as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "stopped_runs/stopped_inputs.h"
#include "support/stopped_run.h"

namespace {

using namespace testsupport;

struct limit_case {
  const char *program;
  std::vector<std::string> args;
  const char *output;   // named in the message
  bool says_reason;     // the message carries "File too large"
};

const limit_case limit_cases[] = {
    {"tranbeck", {"-O", "srec", "big.o", "out.srec"}, "out.srec", true},
    {"tranbeck", {"-O", "ihex", "big.o", "out.hex"}, "out.hex", true},
    {"tranbeck", {"-O", "binary", "big.o", "out.bin"}, "out.bin", true},
    {"tranbeck", {"big.o", "out.o"}, "out.o", true},
    {"tranbeck", {"big.o"}, "big.o", true},
    {"strip", {"-o", "out.o", "big.o"}, "out.o", true},
    {"strip", {"big.o"}, "big.o", true},
    {"packle", {"rc", "lib.a", "big.o"}, "lib.a", true},
    {"impforge", {"-d", "x.def", "-l", "x.a", "--kasm", stopped_inputs::assembler()}, "x.a", true},
    // The assembler's source is cut: no export file is made of what is there.
    {"impforge", {"-d", "many.def", "-e", "x.exp", "-t", "t", "--kasm", stopped_inputs::assembler()},
     "tc.s", true},
    {"impforge",
     {"-d", "many.def", "-l", "x.a", "-e", "x.exp", "-t", "t", "--kasm", stopped_inputs::assembler()},
     "tc.s", true},
    // The write-failure texts of the message compiler carry no reason.
    {"mesgen", {"-h", "out", "-r", "out", "m.mc"}, "out/m.h", false},
};

void PrintTo(const limit_case &c, std::ostream *out) {
  *out << c.program;
  for (const std::string &a : c.args) *out << " " << a;
}

class StoppedBySizeLimit : public ::testing::TestWithParam<limit_case> {};

TEST_P(StoppedBySizeLimit, FailsAndLeavesNothing) {
  const limit_case &c = GetParam();
  scratch_dir dir;
  std::string big = read_file(stopped_inputs::big_object(dir));
  dir.write("x.def", stopped_inputs::many_exports(200));
  dir.write("many.def", stopped_inputs::many_exports(2000));
  dir.write("m.mc", stopped_inputs::message_script(1000));
  std::filesystem::create_directory(dir.file("out"));
  std::set<std::string> before = folder_names(dir.path());

  run_result r = run_with_size_limit(c.program, c.args, dir, 64);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(c.output), std::string::npos) << r.err;
  if (c.says_reason) EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_EQ(folder_names(dir.path()), before);
  EXPECT_TRUE(folder_names(dir.file("out")).empty());
  EXPECT_EQ(read_file(dir.file("big.o")), big);
}

INSTANTIATE_TEST_SUITE_P(Writers, StoppedBySizeLimit, ::testing::ValuesIn(limit_cases),
                         [](const auto &info) {
                           std::vector<std::string> words{info.param.program};
                           words.insert(words.end(), info.param.args.begin(), info.param.args.end());
                           return row_test_name(info.index, words);
                         });

}  // namespace
