// Code without a format of its own: a raw byte file read as binary with a
// machine named by -m, the syntax and mode chosen by -M, and the messages
// for a file without a known machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testsupport::run_program;
using testsupport::scratch_dir;

// push %ebp; mov %esp,%ebp; ten zeros, of which the first eight are a
// skipped run and the other two an add; pop %ebp; ret; two zeros.
const std::string raw_code = std::string("\x55\x89\xe5", 3) + std::string(10, '\0') +
                             std::string("\x5d\xc3\0\0", 4);

std::string heading(const std::string &path) {
  return "\n" + path + ":     file format binary\n\n\nDisassembly of section .data:\n\n"
         "00000000 <.data>:\n";
}

struct syntax_case {
  const char *name;
  std::vector<std::string> options;
  const char *lines;
};

class RawCode : public ::testing::TestWithParam<syntax_case> {};

// The file is 0x11 bytes: 00000011 keeps four of its zeros off every line.
TEST_P(RawCode, DisassembledAsData) {
  scratch_dir dir;
  std::string path = dir.write("code.bin", raw_code);
  std::vector<std::string> args = {"-b", "binary", "-m", "i386", "-D"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  args.push_back(path);
  auto r = run_program("ostrel", args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, heading(path) + GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, RawCode,
    ::testing::Values(
        syntax_case{"Att", {},
                    "   0:\t55                   \tpush   %ebp\n"
                    "   1:\t89 e5                \tmov    %esp,%ebp\n"
                    "\t...\n"
                    "   b:\t00 00                \tadd    %al,(%eax)\n"
                    "   d:\t5d                   \tpop    %ebp\n"
                    "   e:\tc3                   \tret    \n"
                    "\t...\n"},
        syntax_case{"Intel", {"-M", "intel"},
                    "   0:\t55                   \tpush   ebp\n"
                    "   1:\t89 e5                \tmov    ebp,esp\n"
                    "\t...\n"
                    "   b:\t00 00                \tadd    BYTE PTR [eax],al\n"
                    "   d:\t5d                   \tpop    ebp\n"
                    "   e:\tc3                   \tret    \n"
                    "\t...\n"}),
    [](const ::testing::TestParamInfo<syntax_case> &info) { return std::string(info.param.name); });

TEST(RawCodeMachine, UnknownMachineIsFatal) {
  scratch_dir dir;
  std::string path = dir.write("code.bin", raw_code);
  auto r = run_program("ostrel", {"-b", "binary", "-m", "nosuchmachine", "-D", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(": can't use supplied machine nosuchmachine\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Disassembly of section"), std::string::npos);
}

// Without -m a raw file has no architecture to disassemble for; the other
// displays still run.
TEST(RawCodeMachine, NoPrinterForTheArchitecture) {
  scratch_dir dir;
  std::string path = dir.write("code.bin", raw_code);
  auto r = run_program("ostrel", {"-b", "binary", "-D", "-h", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(": can't disassemble for architecture UNKNOWN!\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("Sections:"), std::string::npos);
  EXPECT_EQ(r.out.find("Disassembly of section"), std::string::npos);
}

// 64-bit code in an i686 object, shown in 64-bit mode with -M x86-64:
// 48 89 e5 is mov %rsp,%rbp there (dec %eax and mov %esp,%ebp without it),
// and 48 8d 05 00 00 00 00 a lea whose target, the next instruction, is
// named with its symbol.
TEST(SixtyFourBitCode, ModeFromOptions) {
  scratch_dir dir;
  std::string object = testsupport::compile(
      dir, testsupport::target::mingw_i386, "long.s",
      "\t.text\n\t.globl long_code\nlong_code:\n"
      "\t.byte 0x48, 0x89, 0xe5\n"
      "\t.byte 0x48, 0x8d, 0x05, 0, 0, 0, 0\n"
      "\t.byte 0xc3\n");
  ASSERT_FALSE(object.empty());
  std::string header = "\n" + object + ":     file format pe-i386\n\n\nDisassembly of section .text:\n\n"
                       "00000000 <long_code>:\n";

  auto r = run_program("ostrel", {"-d", "-M", "x86-64", object});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, header +
                       "   0:\t48 89 e5             \tmov    %rsp,%rbp\n"
                       "   3:\t48 8d 05 00 00 00 00 \tlea    0x0(%rip),%rax        "
                       "# a <long_code+0xa>\n"
                       "   a:\tc3                   \tretq   \n");

  r = run_program("ostrel", {"-d", "--stop-address=3", object});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, header +
                       "   0:\t48                   \tdec    %eax\n"
                       "   1:\t89 e5                \tmov    %esp,%ebp\n");
}

}  // namespace
