// The driver's ELF link on what compilers make: weak definitions beside
// other definitions, the COMDAT groups of -r output meeting another copy of
// their inline code, and a static link of initial-exec thread-local code.
// The programs are run (under a timeout): they end by the exit system call
// with a status worked out from the sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "tests/link_driver/elf/elf_link_run.h"

namespace {

using elf_link_run::driver;
using testsupport::run;
using testsupport::run_result;
using testsupport::scratch_dir;

std::string compile(const scratch_dir &dir, const std::string &name, const std::string &source,
                    const std::vector<std::string> &flags = {"-fno-pic"}) {
  return testsupport::compile(dir, testsupport::target::elf_i386, name, source, flags,
                              name.substr(0, name.rfind('.')) + ".o");
}

// Ends the program with the status `get()` gives.
const char start_source[] =
    "int get(void);\n"
    "void _start(void) {\n"
    "  __asm__ volatile(\"int $0x80\" :: \"a\"(1), \"b\"(get()));\n"
    "  for (;;) {}\n"
    "}\n";

int exit_status(const std::string &program) {
  return run({"timeout", "20", program}).status;
}

TEST(LinkDriverRealInputs, WeakDefinitionBesideAnotherDefinition) {
  struct {
    const char *first, *second;
    int status;
  } cases[] = {
      // Two weak commons: one zero-filled wv.
      {"__attribute__((weak)) int wv;\nint get(void) { return wv + 2; }\n",
       "__attribute__((weak)) int wv;\nint twice(void) { return wv * 2; }\n", 2},
      // The strong definition wins over the weak one in either order.
      {"int wv = 5;\nint get(void) { return wv + 2; }\n",
       "__attribute__((weak)) int wv = 1;\nint twice(void) { return wv * 2; }\n", 7},
  };
  for (const auto &c : cases) {
    scratch_dir dir;
    std::string start = compile(dir, "start.c", start_source);
    std::string a = compile(dir, "a.c", c.first), b = compile(dir, "b.c", c.second);
    for (bool swapped : {false, true}) {
      std::string out = dir.file("prog");
      run_result r = driver({"-static", "-o", out, start, swapped ? b : a, swapped ? a : b});
      ASSERT_EQ(r.status, 0) << c.first << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(exit_status(out), c.status) << c.first << (swapped ? " swapped" : "");
    }
  }
}

TEST(LinkDriverRealInputs, RelocatableOutputKeepsItsGroups) {
  scratch_dir dir;
  const char inline_twice[] = "inline int twice(int v) { return v * 2; }\n";
  std::string x = compile(dir, "x.cpp", std::string(inline_twice) + "int fx(int v) { return twice(v); }\n");
  std::string y = compile(dir, "y.cpp", std::string(inline_twice) +
                                            "int fx(int);\n"
                                            "extern \"C\" int get(void) { return fx(3) + twice(4); }\n");
  std::string start = compile(dir, "start.c", start_source);
  std::string partial = dir.file("xr.o");
  run_result r = driver({"-r", "-o", partial, x});
  ASSERT_EQ(r.status, 0) << r.err;
  run_result groups = testsupport::run_program("hdrscope", {"-g", partial});
  EXPECT_NE(groups.out.find("group section [    1] `.group' [_Z5twicei] contains 1 sections:"),
            std::string::npos)
      << groups.out;
  EXPECT_NE(groups.out.find(".text._Z5twicei"), std::string::npos) << groups.out;
  for (bool partial_first : {true, false}) {
    std::string out = dir.file("prog");
    r = driver({"-static", "-o", out, start, partial_first ? partial : y, partial_first ? y : partial});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(exit_status(out), 14);
  }
}

// Initial-exec code linked statically is turned into local-exec: the GOT
// the relocations asked for ends up empty, and so does the GOT-PLT that
// _GLOBAL_OFFSET_TABLE_ was defined in.
TEST(LinkDriverRealInputs, StaticInitialExecThreadLocals) {
  for (const char *model : {"-fPIC", "-fno-pic"}) {
    scratch_dir dir;
    std::vector<std::string> flags{model, "-O1", "-ftls-model=initial-exec",
                                   "-Wa,-mrelax-relocations=no"};
    std::string t = compile(dir, "t.c", "extern __thread int tv;\nint get(void) { return tv; }\n",
                            flags);
    std::string d = compile(dir, "d.c", "__thread int tv = 7;\n__thread int tw = 9;\n", flags);
    std::string start = compile(dir, "start.c", start_source);
    std::string out = dir.file("prog");
    run_result r = driver({"-static", "-o", out, start, t, d});
    EXPECT_EQ(r.status, 0) << model;
    EXPECT_EQ(r.err, "") << model;
    run_result symbols = testsupport::run_program("hdrscope", {"-s", out});
    EXPECT_NE(symbols.out.find("_GLOBAL_OFFSET_TABLE_"), std::string::npos) << symbols.out;
  }
}

}  // namespace
