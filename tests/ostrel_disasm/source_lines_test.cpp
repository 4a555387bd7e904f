// -l and -S on objects and images compiled with DWARF line tables: the
// function and file:line lines, the source text shown before each new line,
// how much of a file is shown again, line ends, --file-start-context,
// --prefix and --prefix-strip, -I, and source files that cannot be read.
// #line directives fix the line numbers the debugging information records,
// so the shown file can be one written apart with known lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testsupport::run_program;
using testsupport::scratch_dir;
using testsupport::target;

// The output from the section heading on, less the instruction lines,
// whose bytes are the compiler's business.
std::string without_instructions(const std::string &out) {
  static const std::regex instruction("^ *[0-9a-f]+:\t.*$");
  std::string kept;
  size_t start = out.find("Disassembly of section");
  if (start == std::string::npos) return "no disassembly: " + out;
  size_t at = start;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    if (!std::regex_match(line, instruction)) kept += line + "\n";
    at = end + 1;
  }
  return kept;
}

// "line 1" to "line N", each with a newline.
std::string numbered_lines(int count) {
  std::string text;
  for (int n = 1; n <= count; n++) text += "line " + std::to_string(n) + "\n";
  return text;
}

std::string lines(int first, int last) { return numbered_lines(last).substr(numbered_lines(first - 1).size()); }

class SourceLines : public ::testing::Test {
 protected:
  std::string compile(const std::string &name, const std::string &text, target tgt = target::mingw_i386,
                      const std::vector<std::string> &flags = {"-O0"}) {
    std::vector<std::string> all{"-gdwarf-4"};
    all.insert(all.end(), flags.begin(), flags.end());
    std::string object = testsupport::compile(dir, tgt, name, text, all);
    EXPECT_FALSE(object.empty());
    return object;
  }
  testsupport::run_result ostrel(std::vector<std::string> args) { return run_program("ostrel", args); }
  scratch_dir dir;
};

constexpr const char *two_functions =
    "int twice(int x)\n"
    "{\n"
    "  int y = x * 2;\n"
    "\n"
    "  return y;\n"
    "}\n"
    "\n"
    "int add(int a, int b)\n"
    "{\n"
    "  return a + b;\n"
    "}\n";

TEST_F(SourceLines, FunctionAndPositionWithL) {
  std::string object = compile("two.c", two_functions);
  std::string source = dir.file("two.c");
  auto r = ostrel({"-d", "-l", object});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_instructions(r.out),
            "Disassembly of section .text:\n\n"
            "00000000 <_twice>:\n"
            "twice():\n" + source + ":2\n" + source + ":3\n" + source + ":5\n"
            "\n"
            "00000020 <_add>:\n"
            "add():\n" + source + ":9\n" + source + ":10\n");
  EXPECT_EQ(r.err, "");
}

// The blank source line prints as an empty line; a new function's lines
// start five before its first line, after the last one shown.
TEST_F(SourceLines, SourceTextWithS) {
  std::string object = compile("two.c", two_functions);
  auto r = ostrel({"-d", "-S", object});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_instructions(r.out),
            "Disassembly of section .text:\n\n"
            "00000000 <_twice>:\n"
            "int twice(int x)\n{\n"
            "  int y = x * 2;\n"
            "\n  return y;\n"
            "\n"
            "00000020 <_add>:\n"
            "}\n\nint add(int a, int b)\n{\n"
            "  return a + b;\n");
}

TEST_F(SourceLines, BothOptionsPrintPositionBeforeText) {
  std::string object = compile("two.c", two_functions);
  std::string source = dir.file("two.c");
  auto r = ostrel({"-d", "-l", "-S", "--start-address=0x20", object});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_instructions(r.out),
            "Disassembly of section .text:\n\n"
            "00000020 <_add>:\n"
            "add():\n" + source + ":9\n" + "\n  return y;\n}\n\nint add(int a, int b)\n{\n" +
            source + ":10\n" + "  return a + b;\n");
}

// Recorded lines 3, 17, 20, 12, 20, 30, 20, 21 of a file of numbered lines.
std::string jumping_source(const std::string &shown) {
  return "#line 3 \"" + shown + "\"\n"
         "int f(int x) {\n"
         "#line 17\n  x += 2;\n"
         "#line 20\n  x += 3;\n"
         "#line 12\n  x += 4;\n"
         "#line 20\n  x += 5;\n"
         "#line 30\n  x += 6;\n"
         "#line 20\n  x += 7;\n"
         "  return x; }\n";
}

TEST_F(SourceLines, ContextBeforeEachLine) {
  std::string shown = dir.write("shown.c", numbered_lines(32));
  std::string object = compile("jump.c", jumping_source(shown));
  auto r = ostrel({"-d", "-S", object});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_instructions(r.out),
            "Disassembly of section .text:\n\n"
            "00000000 <_f>:\n" +
            lines(1, 3) +     // nothing shown before
            lines(12, 17) +   // five before, past the last shown
            lines(18, 20) +   // after 17
            lines(7, 12) +    // going back
            lines(15, 20) +   // 12 shown last lies before the five
            lines(25, 30) + lines(15, 20) +  // 30 shown last lies beyond
            lines(21, 21));
}

// The first display from the file starts at its first line; later ones do
// not.  Across objects the file's last shown line carries over, while the
// function name is printed again.
TEST_F(SourceLines, FileStartContextAndSecondObject) {
  std::string shown = dir.write("shown.c", numbered_lines(32));
  std::string object =
      compile("late.c", "#line 17 \"" + shown + "\"\nint f(int x) {\n#line 20\n  return x; }\n");
  auto r = ostrel({"-d", "-l", "-S", "--file-start-context", object, object});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string heading = "Disassembly of section .text:\n\n00000000 <_f>:\nf():\n" + shown + ":17\n";
  EXPECT_EQ(without_instructions(r.out),
            heading + lines(1, 17) + shown + ":20\n" + lines(18, 20) +
            "\n" + object + ":     file format pe-i386\n\n\n" +
            heading + lines(12, 17) + shown + ":20\n" + lines(18, 20));
}

// Short lines outgrow the first guesses of the line index many times over.
TEST_F(SourceLines, LateLineOfALongFile) {
  std::string shown = dir.write("long.c", numbered_lines(3000));
  std::string object = compile("long_main.c", "#line 2999 \"" + shown + "\"\nint n(void) { return 7; }\n");
  auto r = ostrel({"-d", "-S", object});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_instructions(r.out),
            "Disassembly of section .text:\n\n00000000 <_n>:\n" + lines(2994, 2999));
}

// "\r\n" and "\n\r" end one line each; the last line without an end is not
// indexed, so at its line nothing more is shown.
TEST_F(SourceLines, LineEnds) {
  std::string shown = dir.write("ends.c", "one\r\ntwo\r\n\r\nfour\n\rfive\rsix");
  std::string object = compile("ends_main.c",
                               "#line 2 \"" + shown + "\"\nint g(int x) {\n#line 6\n  return x + 1; }\n");
  auto r = ostrel({"-d", "-S", object});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_instructions(r.out),
            "Disassembly of section .text:\n\n00000000 <_g>:\n"
            "one\ntwo\n"
            "\nfour\nfive\n");
}

// --prefix=DIR/src/ --prefix-strip=2 turns /home/u/p/pre.c into
// DIR/src/p/pre.c, for the position lines as for the source.
TEST_F(SourceLines, PrefixAndStrip) {
  ASSERT_EQ(mkdir(dir.file("src").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("src/p").c_str(), 0755), 0);
  std::string shown = dir.write("src/p/pre.c", numbered_lines(4));
  std::string object = compile("pre_main.c", "#line 2 \"/home/u/p/pre.c\"\nint h(void) { return 4; }\n");
  auto r = ostrel({"-d", "-l", "-S", "--prefix=" + dir.file("src") + "//", "--prefix-strip=2", object});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_instructions(r.out),
            "Disassembly of section .text:\n\n00000000 <_h>:\nh():\n" + shown + ":2\n" + lines(1, 2));
}

// More levels than the name has keep its last directory.
TEST_F(SourceLines, PrefixStripBeyondTheName) {
  ASSERT_EQ(mkdir(dir.file("src").c_str(), 0755), 0);
  std::string shown = dir.write("src/pre.c", numbered_lines(4));
  std::string object = compile("pre_main.c", "#line 2 \"/u/pre.c\"\nint h(void) { return 4; }\n");
  auto r = ostrel({"-d", "-S", "--prefix=" + dir.file("src"), "--prefix-strip=9", object});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_instructions(r.out), "Disassembly of section .text:\n\n00000000 <_h>:\n" + lines(1, 2));
}

// The recorded /build/inc.c cannot be opened; the -I directories are tried
// in order with its last component.
TEST_F(SourceLines, IncludeDirectories) {
  ASSERT_EQ(mkdir(dir.file("one").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("two").c_str(), 0755), 0);
  dir.write("two/inc.c", numbered_lines(4));
  std::string object = compile("inc_main.c", "#line 2 \"/build/inc.c\"\nint k(void) { return 5; }\n");
  auto r = ostrel({"-d", "-l", "-S", "-I", dir.file("one"), "-I", dir.file("two"), object});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_instructions(r.out),
            "Disassembly of section .text:\n\n00000000 <_k>:\nk():\n/build/inc.c:2\n" + lines(1, 2));
}

// Missing files, directories and pipes are passed over without a message
// (a pipe must not stall the run); only the -l lines appear.
TEST_F(SourceLines, UnreadableSources) {
  ASSERT_EQ(mkfifo(dir.file("pipe.c").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.file("folder.c").c_str(), 0755), 0);
  for (std::string name : {dir.file("missing.c"), dir.file("pipe.c"), dir.file("folder.c")}) {
    std::string object = compile("bad_main.c", "#line 2 \"" + name + "\"\nint m(void) { return 6; }\n");
    auto r = ostrel({"-d", "-l", "-S", object});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_instructions(r.out),
              "Disassembly of section .text:\n\n00000000 <_m>:\nm():\n" + name + ":2\n")
        << name;
    EXPECT_EQ(r.err, "") << name;
  }
}

// A linked image keeps its DWARF sections; positions come at the image's
// addresses.
TEST_F(SourceLines, LinkedImage) {
  std::string object = compile("two.c", two_functions);
  std::string source = dir.file("two.c");
  std::string image = testsupport::link_pe(
      dir, "two.exe", {"-lldmingw", "/nodefaultlib", "/debug:dwarf", "/entry:twice", object});
  ASSERT_FALSE(image.empty());
  auto r = ostrel({"-d", "-l", image});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_instructions(r.out),
            "Disassembly of section .text:\n\n"
            "00401000 <_twice>:\n"
            "twice():\n" + source + ":2\n" + source + ":3\n" + source + ":5\n"
            "\n"
            "00401020 <_add>:\n"
            "add():\n" + source + ":9\n" + source + ":10\n");
}

// In ELF files too.  A changed discriminator prints the position again,
// though the source line was shown already; line 0 prints nothing.
TEST_F(SourceLines, ElfObjectWithDiscriminators) {
  std::string object = compile("sum.c",
                               "int sum(int n)\n"
                               "{\n"
                               "  int s = 0; for (int i = 0; i < n; i++) s += i * n;\n"
                               "  return s;\n"
                               "}\n",
                               target::elf_i386, {"-O1", "-fdebug-info-for-profiling"});
  std::string source = dir.file("sum.c");
  auto r = ostrel({"-d", "-l", "-S", object});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_instructions(r.out),
            "Disassembly of section .text:\n\n"
            "00000000 <sum>:\n"
            "sum():\n" + source + ":2\n" + "int sum(int n)\n{\n" +
            source + ":3 (discriminator 2)\n" + "  int s = 0; for (int i = 0; i < n; i++) s += i * n;\n" +
            source + ":3\n" + source + ":4\n" + "  return s;\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(SourceLines, ElfExecutable) {
  std::string object = compile("two.c", two_functions, target::elf_i386);
  std::string source = dir.file("two.c");
  std::string executable = testsupport::link_elf(dir, "two", {"-e", "twice", object});
  ASSERT_FALSE(executable.empty());
  auto r = ostrel({"-d", "-l", executable});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_instructions(r.out),
            "Disassembly of section .text:\n\n"
            "00401110 <twice>:\n"
            "twice():\n" + source + ":2\n" + source + ":3\n" + source + ":5\n"
            "\n"
            "00401130 <add>:\n"
            "add():\n" + source + ":9\n" + source + ":10\n");
}

}  // namespace

namespace {

// Debugging sections in the standard compressed form are not decoded: the
// disassembly shows no lines for them, and no assertion report.
TEST(SourceLinesCompressed, StandardCompressedSectionsAreSkippedQuietly) {
  testsupport::scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "gz.c",
                                            "int f(int a) {\n  return a + 1;\n}\n",
                                            {"-gz=zlib", "-gdwarf-4"});
  ASSERT_FALSE(object.empty());
  auto r = testsupport::run_program("ostrel", {"-d", "-l", object});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("assertion"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("assertion"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("f():\n   0:\t55"), std::string::npos) << r.out;
}

}  // namespace

namespace {

size_t count_of(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

// DWARF 5, clang's default, is not read: the lines fall back to the symbols
// and the unit is reported once per file, not once per instruction.
TEST(SourceLinesDwarfFive, EachUnitIsReportedOnce) {
  testsupport::scratch_dir dir;
  const std::string message =
      "Dwarf Error: found dwarf version '5', this reader only handles version 2, 3 and 4 "
      "information.\n";
  std::string one = testsupport::compile(dir, testsupport::target::elf_i386, "one.c",
                                         "int g;\nint f(int a) {\n  g = a;\n  return a * 3 + g;\n}\n",
                                         {"-g", "-O0"});
  std::string two = testsupport::compile(dir, testsupport::target::elf_i386, "two.c",
                                         "int h(int b) {\n  return b + 7;\n}\n", {"-g", "-O0"});
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(two.empty());
  std::string linked = testsupport::link_elf(dir, "both", {"-e", "f", one, two});
  ASSERT_FALSE(linked.empty());
  struct row {
    std::string file;
    size_t units;
  } rows[] = {{one, 1}, {linked, 2}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.file);
    auto result = testsupport::run_program("ostrel", {"-d", "-l", r.file});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(count_of(result.err, message), r.units) << result.err;
    EXPECT_NE(result.out.find("f():\n"), std::string::npos) << result.out;
  }
}

}  // namespace
