// The answer forms: addresses, function names, file names, lines,
// discriminators, inlining callers, section offsets and address masking.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "pinpos_inputs.h"
#include "tests/zob_coff/fixture.h"

namespace {

using pinpos_inputs::pinpos;
using testsupport::scratch_dir;

// Each test gets a new object and so its own directory and freshly built p.exe. A failed assertion
// in SetUp keeps the test body from running.
class FiveLineProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(pinpos_inputs::five_line_program(dir).empty()); }
  scratch_dir dir;
};

TEST_F(FiveLineProgram, AnswerFormsOfFoundAndMissingAddresses) {
  struct row {
    std::vector<std::string> args;
    std::string out;
  };
  // Without -s the answer carries the directory of the source, which differs from run to run, so
  // the expected text is put together here.
  const std::string source = dir.file("p.c");
  // Addresses are read as hexadecimal with or without 0x. With -p an answer goes on one line, and
  // without it the address, function and location each take their own. The masked row keeps the
  // low 32 bits of 0x100010000, which is 0x10000, and -a prints that masked value.
  const row rows[] = {
      {{"-a", "-p", "-f", "-s", "-e", "p.exe", "0x10000"}, "0x00010000: f at p.c:2\n"},
      {{"-a", "-f", "-s", "-e", "p.exe", "10000"}, "0x00010000\nf\np.c:2\n"},
      {{"-e", "p.exe", "0x10000"}, source + ":2\n"},
      // Outside every section.
      {{"-e", "p.exe", "0x20000"}, "??:0\n"},
      {{"-f", "-e", "p.exe", "0x20000"}, "??\n??:0\n"},
      {{"-p", "-f", "-e", "p.exe", "0x20000"}, "?? ??:0\n"},
      {{"-a", "-p", "-f", "-e", "p.exe", "0x20000"}, "0x00020000: ?? ??:0\n"},
      // Only the low 32 bits of the text count for a 32-bit ELF file.
      {{"-a", "-p", "-f", "-s", "-e", "p.exe", "0x100010000"}, "0x00010000: f at p.c:2\n"},
      // A name that does not demangle prints as it is.
      {{"-C", "-p", "-f", "-s", "-e", "p.exe", "0x10000"}, "f at p.c:2\n"},
      // Text after the digits is ignored; no digits is address 0.
      {{"-a", "-e", "p.exe", "  0x10000zz", "zz"}, "0x00010000\n" + source + ":2\n0x00000000\n??:0\n"},
  };
  for (const row &r : rows) {
    auto result = pinpos(dir, r.args);
    // An address that is not found is still an answer: the status stays 0 and nothing goes to the
    // error stream.
    EXPECT_EQ(result.status, 0) << r.args.back() << ": " << result.err;
    EXPECT_EQ(result.out, r.out) << r.args.back();
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(FiveLineProgram, BodyAddressesFindTheBodyLines) {
  auto r = pinpos(dir, {"-s", "-e", "p.exe"}, pinpos_inputs::address_lines(0x10000, 0x20));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("p.c:3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("p.c:4\n"), std::string::npos) << r.out;
}

TEST_F(FiveLineProgram, SectionOffsetsStopAtTheSectionSize) {
  uint64_t size = pinpos_inputs::section_size(dir.file("p.exe"), ".text");
  ASSERT_GT(size, 0u);
  // The boundary pair: size - 1 is the last offset inside the section and size the first one
  // outside. They are written without 0x, which the program reads as hexadecimal all the same.
  char last[32], end[32];
  snprintf(last, sizeof last, "%llx", static_cast<unsigned long long>(size - 1));
  snprintf(end, sizeof end, "%llx", static_cast<unsigned long long>(size));
  auto r = pinpos(dir, {"-f", "-s", "-p", "-j", ".text", "-e", "p.exe", "0", last, end});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string first_line = r.out.substr(0, r.out.find('\n') + 1);
  EXPECT_EQ(first_line, "f at p.c:2\n");
  EXPECT_EQ(r.out.substr(r.out.size() - 8), "?? ??:0\n");
  EXPECT_EQ(r.out.find("??"), r.out.size() - 8) << "the last offset inside finds f: " << r.out;
  // Offsets are not addresses: 0x10000 lies far beyond the section.
  EXPECT_EQ(pinpos(dir, {"-j", ".text", "-e", "p.exe", "0x10000"}).out, "??:0\n");
}

TEST(PinposAnswers, WithoutDebugDataTheSymbolsAnswerWithAnUnknownLine) {
  scratch_dir dir;
  ASSERT_FALSE(testsupport::compile(dir, testsupport::target::elf_i386, "p.c",
                                    pinpos_inputs::five_line_source, {"-O0"})
                   .empty());
  // The symbol table does not say which file a global comes from.
  auto r = pinpos(dir, {"-f", "-e", "p.o", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "f\n??:?\n");
}

// Three files linked without debugging information: a static function
// takes the name of the file symbol that heads its file's locals (a name
// without a directory, which -s keeps whole); a global no file, wherever
// the statics are.
TEST(PinposAnswers, WithoutDebugDataOnlyStaticsTakeAFileName) {
  scratch_dir dir;
  const char *const names[] = {"one", "two", "three"};
  // Each file with and without a static function.
  for (const char *name : names)
    for (bool with_static : {false, true}) {
      std::string n = name, text = "int " + n + "(int x) { return x + 1; }\n";
      // The attributes keep the static function in the object at -O2, where an uncalled static
      // would otherwise be dropped.
      if (with_static)
        text += "__attribute__((noinline, used)) static int " + n + "_s(int x) { return x * 3; }\n";
      // Both variants are compiled from the same source name and differ only in the object name,
      // such as one.o and one_s.o, so the file name expected for a static does not depend on the
      // variant.
      ASSERT_FALSE(testsupport::compile(dir, testsupport::target::elf_i386, n + ".c", text,
                                        {"-O2", "-fno-pic"}, n + (with_static ? "_s.o" : ".o"))
                       .empty());
    }
  // Character i of a layout stands for file i, and an s links the variant with the static
  // function: "--s" links one.o, two.o and three_s.o. The layouts put statics before, after and
  // around files that have none.
  for (const char *layout : {"---", "--s", "ss-", "s-s"}) {
    SCOPED_TRACE(layout);
    std::string program = std::string("prog") + layout;
    std::vector<std::string> link{"-e", "one", "--section-start=.text=0x10000"};
    for (int i = 0; i < 3; i++)
      link.push_back(dir.file(std::string(names[i]) + (layout[i] == 's' ? "_s.o" : ".o")));
    ASSERT_FALSE(testsupport::link_elf(dir, program, link).empty());
    // Addresses are read back from the linked program, since they change with the layout and the
    // generated code.
    std::map<std::string, std::string> address = pinpos_inputs::symbol_addresses(dir.file(program));
    std::vector<std::string> args{"-f", "-s", "-e", program};
    std::string expected;
    for (int i = 0; i < 3; i++) {
      std::string name = names[i];
      // Checked before the lookup because operator[] on a map would quietly add an empty address
      // for a missing name.
      ASSERT_EQ(address.count(name), 1u) << name;
      args.push_back(address[name]);
      expected += name + "\n??:?\n";
      if (layout[i] != 's') continue;
      ASSERT_EQ(address.count(name + "_s"), 1u) << name;
      args.push_back(address[name + "_s"]);
      expected += name + "_s\n" + name + ".c:?\n";
    }
    auto r = pinpos(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
}

TEST(PinposAnswers, DiscriminatorsFollowTheLine) {
  scratch_dir dir;
  ASSERT_FALSE(testsupport::compile(dir, testsupport::target::elf_i386, "sum.c",
                                    "int sum(int n)\n"
                                    "{\n"
                                    "  int s = 0; for (int i = 0; i < n; i++) s += i * n;\n"
                                    "  return s;\n"
                                    "}\n",
                                    {"-gdwarf-4", "-O1", "-fdebug-info-for-profiling"})
                   .empty());
  auto r = pinpos(dir, {"-s", "-e", "sum.o"}, pinpos_inputs::address_lines(0, 0x40));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("sum.c:3 (discriminator 2)\n"), std::string::npos) << r.out;
  // The newline right after the number makes this match only an answer without a discriminator, so
  // both forms must occur.
  EXPECT_NE(r.out.find("sum.c:3\n"), std::string::npos) << r.out;
}

// One answer per address, with its callers when -i is given.
std::vector<std::string> answers_of(const std::string &out, const std::string &caller_start) {
  std::vector<std::string> answers;
  size_t start = 0;
  // A line that begins with the caller text is joined to the answer before it; any other line
  // opens a new answer. The size of the result can therefore be compared with the number of
  // addresses asked for.
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    // A last line without a newline ends at the last character, so the substring still takes all
    // of it and the loop stops.
    if (end == std::string::npos) end = out.size() - 1;
    std::string line = out.substr(start, end + 1 - start);
    if (!answers.empty() && line.compare(0, caller_start.size(), caller_start) == 0)
      answers.back() += line;
    else
      answers.push_back(line);
    start = end + 1;
  }
  return answers;
}

TEST(PinposAnswers, InlinedCodeListsItsCallers) {
  scratch_dir dir;
  ASSERT_FALSE(pinpos_inputs::inlining_program(dir).empty());
  const std::string input = pinpos_inputs::address_lines(0x10000, 0x20);

  auto pretty = pinpos(dir, {"-i", "-p", "-f", "-s", "-e", "in.exe"}, input);
  ASSERT_EQ(pretty.status, 0) << pretty.err;
  std::vector<std::string> answers = answers_of(pretty.out, " (inlined by) ");
  ASSERT_EQ(answers.size(), 0x20u) << pretty.out;
  // Zero doubles as "not found", which works because the code at 0x10000 is expected to belong to
  // outer and not to the inlined body.
  size_t inlined = 0;
  for (size_t i = 0; i < answers.size(); i++) {
    // rfind with position 0 is a test for a prefix: it can match only at the start.
    if (answers[i].rfind("square", 0) != 0) continue;
    if (inlined == 0) inlined = i;
    EXPECT_EQ(answers[i], "square at in.c:2\n (inlined by) outer at in.c:5\n");
  }
  ASSERT_GT(inlined, 0u) << pretty.out;

  // Each location on lines of its own; without -i only the innermost.
  std::string address = pinpos_inputs::address_lines(0x10000 + inlined, 1);
  // address_lines ends each address with a newline for standard input; it is removed because the
  // address now goes on the command line.
  address.pop_back();
  EXPECT_EQ(pinpos(dir, {"-i", "-f", "-s", "-e", "in.exe", address}).out,
            "square\nin.c:2\nouter\nin.c:5\n");
  EXPECT_EQ(pinpos(dir, {"-f", "-s", "-e", "in.exe", address}).out, "square\nin.c:2\n");
  char printed[32];
  // Eight digits with leading zeros, as -a prints for a 32-bit file: an index of 12 would give
  // "0x0001000c: ".
  snprintf(printed, sizeof printed, "0x%08zx: ", 0x10000 + inlined);
  EXPECT_EQ(pinpos(dir, {"-i", "-a", "-p", "-s", "-e", "in.exe", address}).out,
            std::string(printed) + "in.c:2\n (inlined by) in.c:5\n");
}

// sq inlined into cube inlined into fa1, at -O2 with each inlined body in
// several pieces.  Line 1 is sq's body and line 2 cube's, so an address on
// one of them names that function first, followed by its callers.
TEST(PinposAnswers, NestedInliningNamesEveryFrame) {
  const char *source =
      "static inline int sq(int x){ return x*x; }\n"
      "static inline __attribute__((always_inline)) int cube(int x){ return sq(x)*x; }\n"
      "int fa1(int n){\n"
      "  int s = 0;\n"
      "  for (int i = 0; i < n; i++) {\n"
      "    s += cube(i);\n"
      "    if (s & 1) s ^= sq(i);\n"
      "  }\n"
      "  return s;\n"
      "}\n";
  const std::string in_cube = " (inlined by) cube at a.c:2\n";
  const std::string in_fa1 = " (inlined by) fa1 at a.c:6\n";
  // The same expectations hold for both versions of the debugging data, although they may describe
  // the pieces of an inlined body differently.
  for (const char *version : {"-gdwarf-2", "-gdwarf-4"}) {
    SCOPED_TRACE(version);
    scratch_dir dir;
    std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "a.c", source,
                                              {version, "-O2", "-ffunction-sections"});
    ASSERT_FALSE(object.empty());
    ASSERT_FALSE(testsupport::link_elf(dir, "a.exe",
                                       {"-nostdlib", "-static", "-e", "fa1",
                                        "--section-start=.text=0x10000", object})
                     .empty());
    uint64_t size = pinpos_inputs::section_size(dir.file("a.exe"), ".text");
    ASSERT_GT(size, 0u);
    // Asks for each byte of .text, also those in the middle of an instruction, so a gap in the
    // ranges of any inlined piece would show.
    auto r = pinpos(dir, {"-i", "-p", "-f", "-s", "-e", "a.exe"},
                    pinpos_inputs::address_lines(0x10000, static_cast<unsigned>(size)));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> answers = answers_of(r.out, " (inlined by) ");
    ASSERT_EQ(answers.size(), size) << r.out;
    size_t in_sq = 0;
    for (size_t i = 0; i < answers.size(); i++) {
      const std::string &a = answers[i];
      // Splits the answer into its innermost frame and the rest. The second variable uses the size
      // of the first, so their order matters.
      std::string first = a.substr(0, a.find('\n') + 1), callers = a.substr(first.size());
      SCOPED_TRACE(a);
      if (first.find(" at a.c:1\n") != std::string::npos) EXPECT_EQ(first.rfind("sq ", 0), 0u);
      if (first.find(" at a.c:2\n") != std::string::npos) EXPECT_EQ(first.rfind("cube ", 0), 0u);
      if (first.rfind("sq ", 0) == 0) {
        in_sq++;
        EXPECT_TRUE(callers == in_cube + in_fa1 || callers == " (inlined by) fa1 at a.c:7\n");
      } else if (first.rfind("cube ", 0) == 0) {
        EXPECT_EQ(callers, in_fa1);
      } else {
        // Code that belongs to neither inlined function must be named fa1 and have no callers,
        // since fa1 itself is not inlined.
        EXPECT_EQ(first.rfind("fa1 at a.c:", 0), 0u);
        EXPECT_EQ(callers, "");
      }
    }
    // Without this the checks on sq would pass even if no address had been found in it.
    EXPECT_GT(in_sq, 0u);
  }
}

TEST(PinposAnswers, DemanglingFunctionNames) {
  scratch_dir dir;
  ASSERT_FALSE(testsupport::compile(dir, testsupport::target::elf_i386, "c.cpp",
                                    "namespace ns {\nint twice(int v) {\n  return v * 2;\n}\n}\n",
                                    {"-gdwarf-4", "-O0"})
                   .empty());
  struct row {
    std::vector<std::string> args;
    std::string out;
  };
  const row rows[] = {
      {{"-f", "-s", "-e", "c.o", "0"}, "_ZN2ns5twiceEi\nc.cpp:2\n"},
      {{"-f", "-s", "-C", "-e", "c.o", "0"}, "ns::twice(int)\nc.cpp:2\n"},
      {{"-f", "-s", "--demangle=auto", "-e", "c.o", "0"}, "ns::twice(int)\nc.cpp:2\n"},
  };
  for (const row &r : rows) {
    auto result = pinpos(dir, r.args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, r.out);
  }
}

// The function names of every .text address, with their callers, each
// once: the lines of -f -i that are not locations.
std::set<std::string> names_in(const scratch_dir &dir, const std::string &file, uint64_t text,
                               bool demangle) {
  uint64_t size = pinpos_inputs::section_size(dir.file(file), ".text");
  std::vector<std::string> args{"-f", "-i", "-s", "-e", file};
  if (demangle) args.insert(args.begin(), "-C");
  auto r = pinpos(dir, args, pinpos_inputs::address_lines(text, static_cast<unsigned>(size)));
  // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used in a
  // function that returns a set.
  EXPECT_EQ(r.status, 0) << r.err;
  std::set<std::string> names;
  size_t at = 0;
  for (bool name = true; at < r.out.size(); name = !name) {
    size_t end = r.out.find('\n', at);
    if (name && r.out.compare(at, end - at, "??") != 0) names.insert(r.out.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// An inlined lambda inside an inlined static template, for ELF and for PE
// with DWARF: each frame is named by its linkage name, and demangled as it
// stands, although the PE target puts an underscore before its symbols.
TEST(PinposAnswers, CppNamesFromDebugDataOfBothFormats) {
  // The extern "C" functions have plain names, so ext and _start read the same with and without
  // demangling. The underscore of _start is part of its name and must survive in both formats.
  const char *source =
      "extern \"C\" int ext(long v) { return static_cast<int>(v) ^ 0x55; }\n"
      "template <typename T> static T lvl3(T x) { return ext(x * 3) + 1; }\n"
      "template <typename T> static T lvl2(T x) {\n"
      "  auto f = [](T y) { return lvl3(y) + ext(y); };\n"
      "  return f(x) * 5;\n"
      "}\n"
      "int u1_f2(int x) { return lvl2<long>(x); }\n"
      "extern \"C\" int _start(int x) { return u1_f2(x); }\n";
  scratch_dir dir;
  using testsupport::target;
  // One source is compiled for both targets, so any difference between the name sets comes from
  // how the formats are read.
  std::string elf = testsupport::compile(dir, target::elf_i386, "d.cpp", source,
                                         {"-gdwarf-4", "-O2", "-fno-pic"});
  std::string coff = testsupport::compile(dir, target::mingw_i386, "d.cpp", source,
                                          {"-gdwarf-4", "-O2"});
  ASSERT_FALSE(elf.empty() || coff.empty());
  ASSERT_FALSE(testsupport::link_elf(dir, "d.elf", {"-e", "_start", "--section-start=.text=0x10000", elf})
                   .empty());
  ASSERT_FALSE(testsupport::link_pe(dir, "d.exe",
                                    {"-lldmingw", "/nodefaultlib", "/debug:dwarf", "/entry:_start", coff})
                   .empty());
  // The linkage names as the debugging information of both holds them.
  const std::set<std::string> mangled{"ext", "_start", "_Z5u1_f2i", "_ZL4lvl3IlET_S0_",
                                      "_ZL4lvl2IlET_S0_", "_ZZL4lvl2IlET_S0_ENKUllE_clEl"};
  const std::set<std::string> demangled{
      "ext", "_start", "u1_f2(int)", "long lvl3<long>(long)", "long lvl2<long>(long)",
      "long lvl2<long>(long)::{lambda(long)#1}::operator()(long) const"};
  EXPECT_EQ(names_in(dir, "d.elf", 0x10000, false), mangled);
  EXPECT_EQ(names_in(dir, "d.elf", 0x10000, true), demangled);
  // The PE image is held to the same sets as the ELF file, so an underscore added by the target
  // would fail the comparison. Its .text is looked for at 0x401000, while the ELF link placed its
  // own at 0x10000.
  EXPECT_EQ(names_in(dir, "d.exe", 0x401000, false), mangled);
  EXPECT_EQ(names_in(dir, "d.exe", 0x401000, true), demangled);
}

// A COFF object's own line numbers name the function by its symbol, whose
// leading underscore the target added: that one goes before demangling.
TEST(PinposAnswers, CppNameFromCoffSymbolsLosesTheLeadingUnderscore) {
  using c = pecoff::crafted_object;
  c o;
  // Auxiliary records count as symbol table entries, so the function has index 2, after .file and
  // its record. The block record of .bf gives the line the function starts on, 10.
  o.symbols = {c::symbol(".file", 0, -2, 0, 103, 1),  pecoff::aux_file("a.cpp"),
               c::symbol("__Z1fv", 0, 1, 0x20, 2, 1), pecoff::aux_function(0, 0x10, 0, 0),
               c::symbol(".bf", 0, 1, 0, 101, 1),     pecoff::aux_block(10, 0)};
  o.lines = c::line(2, 0) + c::line(4, 2);
  scratch_dir dir;
  testsupport::write_file(dir.file("f.obj"), o.bytes());
  EXPECT_EQ(pinpos(dir, {"-f", "-j", ".text", "-e", "f.obj", "0", "4"}).out,
            "__Z1fv\na.cpp:10\n__Z1fv\na.cpp:11\n");
  // With -C one underscore goes first, turning __Z1fv into _Z1fv, which demangles to f(). Without
  // -C the symbol prints whole.
  EXPECT_EQ(pinpos(dir, {"-f", "-C", "-j", ".text", "-e", "f.obj", "0", "4"}).out,
            "f()\na.cpp:10\nf()\na.cpp:11\n");
}

TEST(PinposAnswers, PeImageWithDwarfLines) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::mingw_i386, "p.c",
                                            pinpos_inputs::five_line_source, {"-gdwarf-4", "-O0"});
  ASSERT_FALSE(object.empty());
  ASSERT_FALSE(testsupport::link_pe(dir, "p.pe.exe",
                                    {"-lldmingw", "/nodefaultlib", "/debug:dwarf", "/entry:f", object})
                   .empty());
  // 0x401000 is where the code starts, and 0x400000 is the image base, which lies before the first
  // section and so finds nothing. That miss must not change the exit status.
  auto r = pinpos(dir, {"-a", "-p", "-f", "-s", "-e", "p.pe.exe", "0x401000", "0x400000"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0x00401000: f at p.c:2\n0x00400000: ?? ??:0\n");
  // The object answers at section offsets.
  EXPECT_EQ(pinpos(dir, {"-f", "-s", "-j", ".text", "-e", "p.obj", "0"}).out, "f\np.c:2\n");
}

}  // namespace
