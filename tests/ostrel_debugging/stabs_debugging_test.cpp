// ostrel -g and -e on objects whose stabs pairs are assembled from data
// directives, for little- and big-endian ELF and for PE/COFF.
#include <gtest/gtest.h>

#include "tests/debug_info/read_fixture.h"
#include "tests/ostrel_debugging/ostrel_run.h"

namespace {

using read_fixture::stab;
using testsupport::scratch_dir;

using read_fixture::fixture_a;
using read_fixture::fixture_a_body;

// Assembles lists of stabs into objects and checks how ostrel turns them into declarations, tags
// or an error report. One fixture is built for three targets and must give the same declarations
// from each, whatever the byte order or object format. Further tests cover the tags output, an
// address looked up in the COFF symbol table, and entries the reader rejects. In a row of builds,
// the coff flag has to agree with the target, because it selects the assembly syntax while the
// target selects the assembler's output.
struct build {
  const char *name;
  const char *target;
  bool coff;
  const char *object;
  const char *format;
};

class OstrelStabs : public testing::TestWithParam<build> {};

TEST_P(OstrelStabs, FixtureAAsDeclarations) {
  scratch_dir dir;
  const build &b = GetParam();
  read_fixture::assemble(dir, b.object, read_fixture::stabs_assembly(fixture_a(), b.coff), b.target);
  auto r = ostrel_in(dir, {"-g", b.object});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Only the heading varies with the build; the body is one shared constant.
  EXPECT_EQ(r.out, std::string("\n") + b.object + ":     file format " + b.format + "\n\n" +
                       fixture_a_body);
}

INSTANTIATE_TEST_SUITE_P(Builds, OstrelStabs,
                         testing::Values(build{"Elf", "i686-linux", false, "a.o", "elf32-i386"},
                                         build{"Coff", "i686-w64-mingw32", true, "a.obj", "pe-i386"},
                                         build{"BigEndian", "powerpc-linux", false, "a.o",
                                               "elf32-big"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(OstrelStabsTags, FixtureA) {
  scratch_dir dir;
  read_fixture::assemble(dir, "a.o", read_fixture::stabs_assembly(fixture_a()));
  auto r = ostrel_in(dir, {"-e", "a.o"});
  EXPECT_EQ(r.status, 0);
  size_t body = r.out.find("!_TAG_PROGRAM_NAME\tostrel\t/From Wox Quarrix/\n");
  ASSERT_NE(body, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(body + std::string("!_TAG_PROGRAM_NAME\tostrel\t/From Wox Quarrix/\n").size()),
            "int\t/src/a.c\t0;\"\tkind:t\ttype:int32\n"
            "main\t/src/a.c\t??;\"\tkind:f\ttype:int main()\n");
}

TEST(OstrelStabsCoff, GlobalTakesItsAddressFromTheSymbolTable) {
  scratch_dir dir;
  // The stab for x has value 0, so its address must come from elsewhere. Type 5 is defined as a
  // range of itself from -128 to 127, which fits eight signed bits and prints as int8.
  std::string text = read_fixture::stabs_assembly(
      fixture_a({{"x:G1", 0x20, 0, 0}, {"v:t5=r5;-128;127;", 0x80, 0, 0}}), true);
  // The leading .long puts _x at offset 4, so the expected 0x4 cannot be mistaken for the stab's
  // own 0. The stab says x and the symbol _x, so the lookup has to allow for the COFF underscore.
  text += ".data\n  .long 0\n  .globl _x\n_x:\n  .long 5\n";
  read_fixture::assemble(dir, "a.obj", text, "i686-w64-mingw32");
  auto r = ostrel_in(dir, {"-g", "a.obj"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\nint x /* 0x4 */;\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\ntypedef int8 v;\n"), std::string::npos) << r.out;
}

// One entry that stops the reader, with its message and the line it adds to the ring; the lines
// before it are built by the test.
struct rejected {
  const char *name;
  stab entry;
  const char *message;
  const char *ring_line;
};

class OstrelStabsRejected : public testing::TestWithParam<rejected> {};

// The reader's message, the ring of entries up to the rejected one, then
// the (empty) DWARF display; the status stays 0.
TEST_P(OstrelStabsRejected, ShowsTheRingAndFallsBack) {
  scratch_dir dir;
  std::vector<stab> entries = {{"/src/", 0x64, 0, 0}, {"a.c", 0x64, 0, 0}};
  // The closing bracket is tested inside an open function, with no opening bracket before it, so
  // the function entry has to come first and also shows up in the ring below.
  if (std::string(GetParam().name) == "TooManyRbracs") entries.push_back({"main:F1", 0x24, 0, 0});
  entries.push_back(GetParam().entry);
  read_fixture::assemble(dir, "a.o", read_fixture::stabs_assembly(entries));
  auto r = ostrel_in(dir, {"-g", "a.o"});
  EXPECT_EQ(r.status, 0);
  std::string ring = std::string(GetParam().message) +
                     "Last stabs entries before error:\nn_type n_desc n_value  string\n"
                     "SO     0      0000000000000000 /src/\nSO     0      0000000000000000 a.c\n";
  if (std::string(GetParam().name) == "TooManyRbracs")
    ring += "FUN    0      0000000000000000 main:F1\n";
  // The rejected entry is itself the last line of the ring, so it is recorded before it is
  // handled.
  EXPECT_EQ(r.err, ring + GetParam().ring_line);
  EXPECT_EQ(r.out, "\na.o:     file format elf32-i386\n\n");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, OstrelStabsRejected,
    testing::Values(
        rejected{"LbracOutsideFunction", {"", 0xc0, 0, 0}, "N_LBRAC not within function\n",
                 "LBRAC  0      0000000000000000 \n"},
        rejected{"TooManyRbracs", {"", 0xe0, 0, 0}, "Too many N_RBRACs\n",
                 "RBRAC  0      0000000000000000 \n"},
        rejected{"CommonBlock", {"blk", 0xe2, 0, 0}, "debug_start_common_block: not implemented\n",
                 "BCOMM  0      0000000000000000 blk\n"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
