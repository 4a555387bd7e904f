// ostrel -g and -e on COFF objects with symbolic debugging entries, on
// compiler output without them, and on an ELF object with DWARF only.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/debug_info/read_fixture.h"
#include "tests/ostrel_debugging/ostrel_run.h"

namespace {

using namespace ostrel_inputs;
using testsupport::scratch_dir;

// Writes or compiles an object into a scratch folder, runs ostrel there through ostrel_in and
// compares its status, output and messages. Running inside the folder lets the expected text say
// c.obj instead of a temporary path. Objects the debugging reader cannot finish still exit with
// status 0, and the file heading is still printed.
const char *const tags_header_start = "!_TAG_FILE_FORMAT\t2\t/extended format/\n";

TEST(OstrelDebugging, CoffObjectAsDeclarations) {
  scratch_dir dir;
  dir.write("c.obj", read_fixture::c_object().bytes());
  auto r = ostrel_in(dir, {"-g", "c.obj"});
  EXPECT_EQ(r.status, 0);
  // Names appear here as the object stores them, with the leading underscore; the tags output of
  // the same object drops it.
  EXPECT_EQ(r.out,
            "\nc.obj:     file format pe-i386\n\nc.c:\ntypedef int32 int;\nint _main ()\n"
            "{ /* 0x0 */\n  int _i /* 0x8 */;\n  /* file c.c line 11 addr 0x3 */\n"
            "  /* file c.c line 12 addr 0x8 */\n} /* 0x10 */\n");
  EXPECT_EQ(r.err, "");
}

TEST(OstrelDebugging, CoffObjectAsTags) {
  scratch_dir dir;
  dir.write("c.obj", read_fixture::c_object().bytes());
  auto r = ostrel_in(dir, {"-e", "c.obj"});
  EXPECT_EQ(r.status, 0);
  // Searching backwards from position 0 can match only at the start, so this checks a prefix.
  ASSERT_EQ(r.out.rfind(tags_header_start, 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("file format"), std::string::npos);
  size_t body = r.out.find("!_TAG_PROGRAM_NAME\tostrel\t/From Wox Quarrix/\n");
  ASSERT_NE(body, std::string::npos);
  // Only the text after the program-name line is compared in full, which leaves the header lines
  // between the first one and it unchecked.
  EXPECT_EQ(r.out.substr(body + std::strlen("!_TAG_PROGRAM_NAME\tostrel\t/From Wox Quarrix/\n")),
            "int\tc.c\t0;\"\tkind:t\ttype:int32\n"
            "main\tc.c\t10;\"\tkind:f\ttype:int main\n"
            "i\tc.c\t0;\"\tkind:v\ttype:int\n");
}

struct failing_input {
  const char *name;
  coff_object object;
  const char *err;
};

std::vector<failing_input> failing_inputs() {
  // The .file symbol has index 0 and its aux entry takes index 1, so .ef is entry 2, the number in
  // the expected message. No .bf comes before it.
  coff_object stray_ef;
  stray_ef.sections.push_back({".text", 0x60000020, std::string(16, '\x90')});
  stray_ef.symbols = {coff_symbol(".file", 0, -2, 0, 103, 1), coff_file_aux("c.c"),
                      coff_symbol(".ef", 15, 1, 0, 101)};
  return {
      {"BfWithoutFunction", read_fixture::c_object(false),
       "ostrel: 2: .bf without preceding function\n"},
      {"UnexpectedEf", stray_ef, "ostrel: 2: unexpected .ef\n\n"},
  };
}

class OstrelDebuggingFailure : public testing::TestWithParam<failing_input> {};

// A reader failure gives its message, then the DWARF display (empty for
// these objects), and leaves the status alone.
TEST_P(OstrelDebuggingFailure, ReportsThenFallsBack) {
  scratch_dir dir;
  dir.write("c.obj", GetParam().object.bytes());
  auto r = ostrel_in(dir, {"-g", "c.obj"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(r.out, "\nc.obj:     file format pe-i386\n\n");
}

// The name function turns each row's name into the test's suffix, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OstrelDebuggingFailure, testing::ValuesIn(failing_inputs()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(OstrelDebugging, CompilerCoffObjectFailsAtItsFirstDataSymbol) {
  scratch_dir dir;
  testsupport::compile(dir, testsupport::target::mingw_i386, "g.c",
                       "int counter;\nint next(void) { return ++counter; }\n");
  auto r = ostrel_in(dir, {"-g", "g.obj"});
  EXPECT_EQ(r.status, 0);
  // The object was compiled without debugging options, so the reader stops at a plain symbol with
  // no source file set, and nothing follows the heading.
  EXPECT_EQ(r.err, "debug_name_type: no current file\n");
  EXPECT_EQ(r.out, "\ng.obj:     file format pe-i386\n\n");
}

TEST(OstrelDebugging, DwarfOnlyElfObjectFallsBackToTheDwarfDisplay) {
  scratch_dir dir;
  testsupport::compile(dir, testsupport::target::elf_i386, "hello.c",
                       "int counter;\nint next(void) { return ++counter; }\n", {"-gdwarf-4"});
  auto r = ostrel_in(dir, {"-g", "hello.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("\nhello.o:     file format elf32-i386\n\n", 0), 0u) << r.out;
  // The DWARF contents depend on the compiler, so only the section headings are looked for.
  EXPECT_NE(r.out.find("Contents of the .debug_info section:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Raw dump of debug contents of section .debug_line:"), std::string::npos) << r.out;
}

}  // namespace
