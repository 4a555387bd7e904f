// -d on an executable and a DLL linked from one small object: image
// addresses with and without the blanks for shared leading zeros, and
// branch targets named after the image's symbols.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testsupport::run_program;
using testsupport::scratch_dir;

// _start_fn: e8 01 00 00 00 (to _helper, one byte after the call), c3;
// _helper: b8 07 00 00 00, c3.
constexpr const char *source =
    "\t.text\n"
    "\t.def _start_fn\n\t.scl 2\n\t.type 32\n\t.endef\n"
    "\t.globl _start_fn\n"
    "_start_fn:\n"
    "\tcalll _helper\n"
    "\tretl\n"
    "\t.def _helper\n\t.scl 2\n\t.type 32\n\t.endef\n"
    "\t.globl _helper\n"
    "_helper:\n"
    "\tmovl $7, %eax\n"
    "\tretl\n";

struct image_case {
  const char *name;
  std::vector<std::string> link_options;
  const char *file_name;
  // The expected blocks for .text at the image's base + 0x1000.
  const char *blocks;
};

class Images : public ::testing::TestWithParam<image_case> {};

TEST_P(Images, TextSection) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::mingw_i386, "image.s", source);
  ASSERT_FALSE(object.empty());
  std::vector<std::string> args = {"-lldmingw", "/nodefaultlib", "/debug:symtab"};
  args.insert(args.end(), GetParam().link_options.begin(), GetParam().link_options.end());
  args.push_back(object);
  std::string image = testsupport::link_pe(dir, GetParam().file_name, args);
  ASSERT_FALSE(image.empty());
  auto r = run_program("ostrel", {"-d", image});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\n" + image + ":     file format pei-i386\n\n\nDisassembly of section .text:\n" +
                       GetParam().blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Linked, Images,
    ::testing::Values(
        // 0040100c shares two leading zeros with every address: they print
        // as blanks.
        image_case{"Executable",
                   {"/entry:start_fn", "/subsystem:console"},
                   "image.exe",
                   "\n00401000 <_start_fn>:\n"
                   "  401000:\te8 01 00 00 00       \tcall   401006 <_helper>\n"
                   "  401005:\tc3                   \tret    \n"
                   "\n00401006 <_helper>:\n"
                   "  401006:\tb8 07 00 00 00       \tmov    $0x7,%eax\n"
                   "  40100b:\tc3                   \tret    \n"},
        image_case{"Dll",
                   {"/dll", "/noentry"},
                   "image.dll",
                   "\n10001000 <_start_fn>:\n"
                   "10001000:\te8 01 00 00 00       \tcall   10001006 <_helper>\n"
                   "10001005:\tc3                   \tret    \n"
                   "\n10001006 <_helper>:\n"
                   "10001006:\tb8 07 00 00 00       \tmov    $0x7,%eax\n"
                   "1000100b:\tc3                   \tret    \n"}),
    [](const ::testing::TestParamInfo<image_case> &info) { return std::string(info.param.name); });

}  // namespace
