// -l: a defined symbol's line from the debugging information, an undefined
// one's from the relocation of its call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/symtell/symtell_inputs.h"

namespace {

using namespace symtell_inputs;

std::string line_starting(const std::string &text, const std::string &start) {
  for (const std::string &line : lines_of(text))
    if (line.rfind(start, 0) == 0) return line;
  return "";
}

bool ends_with(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(SymtellLineNumbers, DefinedAndUndefinedSymbols) {
  auto r = symtell({"-l", "t.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string f = line_starting(r.out, "00000000 T f\t");
  EXPECT_TRUE(ends_with(f, "/t.c:4")) << r.out;
  // h is called on line 5; the relocation of the call finds it.
  std::string h = line_starting(r.out, "         U h\t");
  EXPECT_TRUE(ends_with(h, "/t.c:5")) << r.out;
  // Without -l the lines end at the name.
  EXPECT_EQ(line_starting(symtell({"t.o"}).out, "00000000 T f"), "00000000 T f");
}

TEST(SymtellLineNumbers, EveryFormatEndsTheLineWithTheLocation) {
  for (const char *format : {"bsd", "sysv", "posix"}) {
    auto r = symtell({"-l", "-f", format, "t.o"});
    std::string f = line_starting(r.out, format[0] == 'b' ? "00000000 T f\t" : "f ");
    EXPECT_TRUE(ends_with(f, "/t.c:4")) << format << "\n" << r.out;
  }
}

TEST(SymtellLineNumbers, ObjectWithoutDebuggingInformation) {
  auto r = symtell({"-l", "c.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\t'), std::string::npos) << r.out;
}

// DWARF 5, clang's default, is not read: the unit is reported once, not
// once per symbol, and the symbols are listed all the same.
TEST(SymtellLineNumbers, UnreadDwarfVersionIsReportedOnce) {
  testsupport::scratch_dir dir;
  std::string object = testsupport::compile(
      dir, testsupport::target::elf_i386, "five.c",
      "int g;\nstatic int k(int x) {\n  return x + g;\n}\nint f(int a) {\n  return k(a) * 2;\n}\n"
      "int h(int b) {\n  g = b;\n  return f(b);\n}\n",
      {"-g", "-O0"});
  ASSERT_FALSE(object.empty());
  auto r = testsupport::run_program("symtell", {"-l", object});
  EXPECT_EQ(r.status, 0);
  const std::string message = "Dwarf Error: found dwarf version '5'";
  size_t first = r.err.find(message);
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(message, first + 1), std::string::npos) << r.err;
  for (const char *symbol : {" T f", " T h", " t k", " B g"})
    EXPECT_NE(r.out.find(symbol), std::string::npos) << symbol << "\n" << r.out;
}

}  // namespace
