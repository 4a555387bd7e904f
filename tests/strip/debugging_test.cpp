// tranbeck --debugging: stabs and COFF debugging information read and written
// again as a .stab/.stabstr pair, read back through ostrel -g.
#include "strip_fixture.h"
#include "tests/debug_info/read_fixture.h"

using namespace strip_fixture;
using read_fixture::fixture_a;
using read_fixture::fixture_a_body;

namespace {

struct build {
  const char *name;
  const char *target;
  bool coff;
  const char *object;
  const char *format;
};
const build builds[] = {{"coff", "i686-w64-mingw32", true, "ac.obj", "pe-i386"},
                        {"elf", "i686-linux", false, "a.o", "elf32-i386"}};

run_result ostrel_in(const scratch_dir &dir, const std::vector<std::string> &args) {
  testsupport::run_options options;
  options.cwd = dir.path();
  return testsupport::run_program("ostrel", args, options);
}

run_result tranbeck_in(const scratch_dir &dir, const std::vector<std::string> &args) {
  testsupport::run_options options;
  options.cwd = dir.path();
  return run_with(tranbeck_prog, args, options);
}

// The section-table line of `name` and the flags line after it.
std::string section_lines(const std::string &table, const std::string &name) {
  size_t at = table.find(" " + name + " ");
  if (at == std::string::npos) return "";
  size_t start = table.rfind('\n', at) + 1;
  size_t end = table.find('\n', table.find('\n', at) + 1);
  return table.substr(start, end - start);
}

}  // namespace

TEST(TranbeckDebugging, StabsReadBackUnderTheOutputName) {
  for (const build &b : builds) {
    SCOPED_TRACE(b.name);
    scratch_dir dir;
    read_fixture::assemble(dir, b.object, read_fixture::stabs_assembly(fixture_a(), b.coff),
                           b.target);
    std::string out = std::string("out") + (b.coff ? ".obj" : ".o");
    run_result r = tranbeck_in(dir, {"--debugging", b.object, out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    std::string table = ostrel_in(dir, {"-h", out}).out;
    std::string stab_lines = section_lines(table, ".stab");
    EXPECT_TRUE(contains(stab_lines, "2**2")) << table;
    EXPECT_TRUE(contains(stab_lines, "CONTENTS, READONLY, DEBUGGING")) << table;
    std::string string_lines = section_lines(table, ".stabstr");
    EXPECT_TRUE(contains(string_lines, "2**0")) << table;
    EXPECT_TRUE(contains(string_lines, "CONTENTS, READONLY, DEBUGGING")) << table;

    run_result g = ostrel_in(dir, {"-g", out});
    EXPECT_EQ(g.status, 0);
    // The unit has the output's name; the source switch names the input's.
    EXPECT_EQ(g.out, "\n" + out + ":     file format " + b.format + "\n\n" + out + ":\n " +
                         fixture_a_body);
  }
}

TEST(TranbeckDebugging, InPlaceConversionNamesTheFileItself) {
  scratch_dir dir;
  read_fixture::assemble(dir, "ac.obj", read_fixture::stabs_assembly(fixture_a(), true),
                         "i686-w64-mingw32");
  run_result r = tranbeck_in(dir, {"--debugging", "ac.obj"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string strings = ostrel_in(dir, {"-s", "-j", ".stabstr", "ac.obj"}).out;
  // The unit's N_SO string comes first: the operand, not the temporary file.
  EXPECT_TRUE(contains(strings, " 0000 0061632e 6f626a00 2f737263")) << strings;
  EXPECT_TRUE(contains(ostrel_in(dir, {"-g", "ac.obj"}).out, "\nac.obj:\n /src/a.c:\n"));
}

TEST(TranbeckDebugging, CoffSymbolicInformationBecomesStabs) {
  scratch_dir dir;
  dir.write("c.obj", read_fixture::c_object().bytes());
  run_result before = ostrel_in(dir, {"-g", "c.obj"});
  ASSERT_EQ(before.status, 0) << before.err;
  run_result r = tranbeck_in(dir, {"--debugging", "c.obj", "out.obj"});
  ASSERT_EQ(r.status, 0) << r.err;
  run_result after = ostrel_in(dir, {"-g", "out.obj"});
  EXPECT_EQ(after.status, 0) << after.err;
  // The same declarations, in a unit named after the output.
  size_t unit = before.out.find("\nc.c:\n");
  ASSERT_NE(unit, std::string::npos) << before.out;
  std::string declarations = before.out.substr(unit + 6);
  EXPECT_TRUE(contains(declarations, "int _i /* 0x8 */;")) << before.out;
  EXPECT_EQ(after.out, "\nout.obj:     file format pe-i386\n\nout.obj:\n c.c:\n" + declarations);
}

TEST(TranbeckDebugging, DwarfOnlyObjectLosesItsDebuggingSections) {
  scratch_dir dir;
  testsupport::compile(dir, target::elf_i386, "t.c", loc_source, {"-gdwarf-4"}, "t.o");
  ASSERT_TRUE(contains(ostrel_in(dir, {"-h", "t.o"}).out, ".debug_info"));
  run_result r = tranbeck_in(dir, {"--debugging", "t.o", "out.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, tranbeck_prog + ": t.o: no recognized debugging information\n");
  std::string table = ostrel_in(dir, {"-h", "out.o"}).out;
  EXPECT_FALSE(contains(table, ".debug_")) << table;
  EXPECT_FALSE(contains(table, ".stab")) << table;
  EXPECT_TRUE(contains(table, ".text")) << table;
}
