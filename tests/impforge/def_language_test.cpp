// The module-definition language: what is accepted, the syntax-error line,
// and the effect of each statement on the run's lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "impforge/impforge_inputs.h"
#include "quarrix/impforge/impforge.h"
#include "quarrix/scanner_input/scanner_input.h"
#include "quarrix/tool_banner/tool_banner.h"

namespace {

using impforgetest::def_output_for;
using impforgetest::export_lines;
using impforgetest::run_impforge;
using testsupport::scratch_dir;

// Checks the definition language at two levels. Most tests call parse_here, which runs the scanner
// and parser inside the test process, and then read the lists left in the global impforge state.
// The others run the whole program in a scratch directory and look at its messages, exit status
// and files. Because the in-process tests share that global state, parse_here empties the lists
// before parsing, and a test must finish reading them before it calls reset_definitions.
struct parsed {
  int result;
  std::string out;  // echoes and VERSION lines
  std::string err;
};

// Parses the text in this process, with the run's lists emptied first.
parsed parse_here(const std::string &text) {
  tool_program_name = "impforge";
  impforge.def_file = "t.def";
  // Clears what an earlier parse left, but not the DLL name, which DllNameFromStatements sets
  // before calling here. The new lists stay in place after the return, for the caller to inspect
  // and reset.
  reset_definitions();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The length is passed along, so a zero byte inside the text reaches the scanner instead of
  // ending the input.
  yy_scan_bytes(text.data(), text.size());
  yy_set_output(stdout);
  parsed p;
  p.result = def_parse();
  std::fflush(stdout);
  yy_scanner_release();
  p.out = testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

// Keeps the order of the list, head first, so a list that grows at its head comes out newest
// first.
std::vector<std::string> texts(const text_list_node *list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) out.push_back(list->text);
  return out;
}

// Rows that are accepted give line as 0, which is not looked at.
struct syntax_case {
  std::string text;
  int result;    // def_parse's answer
  int line;      // of the syntax error, when result is not 0
};

class ImpforgeDefSyntax : public testing::TestWithParam<syntax_case> {};

TEST_P(ImpforgeDefSyntax, AcceptedOrOneError) {
  const syntax_case &c = GetParam();
  parsed p = parse_here(c.text);
  EXPECT_EQ(p.result, c.result) << c.text;
  // An accepted text may still print other messages. A refused one must print exactly one syntax
  // error and nothing else.
  if (c.result == 0)
    EXPECT_EQ(p.err.find("Syntax error"), std::string::npos) << c.text;
  else
    EXPECT_EQ(p.err, "impforge: Syntax error in def file t.def:" + std::to_string(c.line) + "\n")
        << c.text;
  reset_definitions();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImpforgeDefSyntax,
    testing::Values(syntax_case{"", 1, 1}, syntax_case{"EXPORTS\n f @\n", 1, 2},
                    syntax_case{"EXPORTS\n", 0, 0}, syntax_case{"EXPORTS\n f @ 1 NONAME DATA\n", 0, 0},
                    syntax_case{"EXPORTS\n f @ 1 DATA NONAME\n", 1, 2},
                    syntax_case{"EXPORTS\n f @ 1, DATA\n", 1, 2},
                    syntax_case{"EXPORTS\n \"DATA\" @ 1\n", 0, 0},
                    syntax_case{"EXPORTS\n DATA @ 1\n", 1, 2},
                    syntax_case{"NAME BASE=1\n", 1, 1}, syntax_case{"NAME x BASE=0x1000\n", 0, 0},
                    syntax_case{"NAME\nEXPORTS\n", 1, 2}, syntax_case{"NAME\nLIBRARY x\n", 0, 0},
                    syntax_case{"LIBRARY x.dll INITINSTANCE, TERMGLOBAL\n", 0, 0},
                    syntax_case{"LIBRARY x.EXPORTS\n", 1, 1},
                    syntax_case{"LIBRARY x..EXPORTS\n", 0, 0},
                    syntax_case{"SECTIONS\n .data READ\n", 1, 2},
                    syntax_case{"SECTIONS\n \".data\" READ\n", 0, 0},
                    syntax_case{"IMPORTS\n", 1, 1}, syntax_case{"IMPORTS\n a.b.c.d\n", 1, 2},
                    syntax_case{"VERSION 1.2.3\n", 1, 1},
                    syntax_case{"DESCRIPTION 'spans\nlines' EXPORTS f\n", 0, 0},
                    syntax_case{"EXPORTS\n f\n; comment\n*also\n\n g @ x\n", 1, 6},
                    syntax_case{"DESCRIPTION 'a\nb'\nEXPORTS\n f @\n", 1, 4},
                    // A character no token takes.
                    syntax_case{"EXPORTS\n f\n #\n g\n", 1, 3}, syntax_case{"LIBRARY x\n!\n", 1, 2},
                    syntax_case{std::string("EXPORTS\n f\0g\n", 13), 1, 2},
                    syntax_case{"EXPORTS\n caf\xe9\n", 1, 2}, syntax_case{"EXPORTS\n f\n \"g\n", 1, 3},
                    syntax_case{"EXPORTS\n /f\n", 1, 2},
                    // '+' inside a name, not at its start.
                    syntax_case{"LIBRARY libstdc++-6.dll\nEXPORTS\n f\n", 0, 0},
                    syntax_case{"EXPORTS\n +f\n", 1, 2}),
    [](const auto &info) { return testsupport::row_test_name(info.index, info.param.text); });

TEST(ImpforgeDefLanguage, DirectivesFromStackHeapAndSections) {
  parsed p = parse_here(
      "STACKSIZE 0x100000, 0x1000\nSTACKSIZE 4, 0\nHEAPSIZE 010\nCODE READ EXECUTE\n"
      "DATA READ WRITE\nSECTIONS\n x READ WRITE, SHARED\n y NONSHARED SINGLE MULTIPLE\n");
  EXPECT_EQ(p.result, 0) << p.err;
  // The newest directive comes first. Numbers are printed in hexadecimal and read with C prefixes,
  // so HEAPSIZE 010 is octal and gives 0x8. A second size of 0 is left out, and NONSHARED, SINGLE
  // and MULTIPLE add no attribute letter, which leaves "-attr y " with none.
  EXPECT_EQ(texts(impforge.linker_directives),
            (std::vector<std::string>{"-attr y ", "-attr x RWS", "-attr DATA RW", "-attr CODE RX",
                                      "-heap 0x8 ", "-stack 0x4 ", "-stack 0x100000,0x1000 "}));
  reset_definitions();
}

TEST(ImpforgeDefLanguage, DescriptionsNewestFirst) {
  parsed p = parse_here("DESCRIPTION \"one\"\nDESCRIPTION 'two'\n");
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(texts(impforge.descriptions), (std::vector<std::string>{"two", "one"}));
  reset_definitions();
}

TEST(ImpforgeDefLanguage, ImportForms) {
  parsed p = parse_here(
      "IMPORTS\n a.b\n x = a.b\n a.3\n y = m.dll.e == t\n m.dll.7\n z = q.9\n");
  ASSERT_EQ(p.result, 0) << p.err;
  struct seen {
    std::string module, name, table;
    int ordinal;
  };
  // The entries of all modules are laid out in one row, with "-" for a null its_name, so that each
  // can be checked by position.
  std::vector<seen> all;
  for (def_import_module *m = impforge.import_modules; m != nullptr; m = m->next) {
    int count = 0;
    for (def_import_entry *e = m->entries; e != nullptr; e = e->next, count++)
      all.push_back({m->dll_name, e->name, e->its_name != nullptr ? e->its_name : "-", e->ordinal});
    // The count stored in the module has to agree with the length of its entry list.
    EXPECT_EQ(count, m->count);
  }
  // The checks below index up to 5, so a shorter list must end the test here.
  ASSERT_EQ(all.size(), 6u);
  auto expect = [&](size_t i, const char *module, const char *name, const char *table, int ordinal) {
    EXPECT_EQ(all[i].module, module) << i;
    EXPECT_EQ(all[i].name, name) << i;
    EXPECT_EQ(all[i].table, table) << i;
    EXPECT_EQ(all[i].ordinal, ordinal) << i;
  };
  // The last component is the import and what stands before it is the module, so m.dll.e is e from
  // m.dll. A number there is an ordinal: a.3 has an empty name and ordinal 3, while z = q.9 takes
  // z as its name. For x = a.b the name stays b.
  expect(0, "a", "b", "-", 0);
  expect(1, "a", "b", "-", 0);
  expect(2, "a", "", "-", 3);
  expect(3, "m.dll", "e", "t", 0);
  expect(4, "m.dll", "", "-", 7);
  expect(5, "q", "z", "-", 9);
  reset_definitions();
}

TEST(ImpforgeDefLanguage, VersionLines) {
  parsed p = parse_here("VERSION 1.2\nVERSION 3\n");
  EXPECT_EQ(p.result, 0);
  // A missing minor number is printed as 0.
  EXPECT_EQ(p.out, "VERSION 1.2\nVERSION 3.0\n");
  // A stray character is not copied out.
  p = parse_here("VERSION 1.2\n#!\nVERSION 3\n");
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.out, "VERSION 1.2\n");
  reset_definitions();
}

TEST(ImpforgeDefLanguage, PlusInsideNames) {
  parsed p = parse_here("LIBRARY libstdc++-6.dll\nEXPORTS\n a++ = b+c.d\n");
  ASSERT_EQ(p.result, 0) << p.err;
  // Anything the scanner echoed would show up here, so an empty string means that each plus sign
  // was taken as part of a name.
  EXPECT_EQ(p.out, "");
  ASSERT_NE(impforge.exports, nullptr);
  EXPECT_STREQ(impforge.exports->name, "a++");
  EXPECT_STREQ(impforge.exports->internal_name, "b+c.d");
  reset_definitions();
  // Written back unquoted, and read again the same.
  EXPECT_EQ(export_lines(def_output_for("LIBRARY libstdc++-6.dll\nEXPORTS\n f\n g++\n")),
            "\tf @ 1\n\tg++ @ 2\n");
}

// The name is one "a" and 19999 times ".a". Nesting this deep makes def_parse answer 2 instead of
// the usual 1, yet the message has the form of an ordinary syntax error.
TEST(ImpforgeDefLanguage, DottedNameOfTwentyThousandComponents) {
  std::string name = "a";
  for (int i = 1; i < 20000; i++) name += ".a";
  parsed p = parse_here("EXPORTS\n f = " + name + "\n");
  EXPECT_EQ(p.result, 2);
  EXPECT_EQ(p.err, "impforge: Syntax error in def file t.def:2\n");
  reset_definitions();
}

// A bare DATA is refused as an export name in the table above, but keywords are accepted as parts
// of a dotted name. Such names are written back in quotes, and the exports, given without
// ordinals, are numbered from 1.
TEST(ImpforgeDefLanguage, KeywordsAndDotsInNames) {
  EXPECT_EQ(export_lines(def_output_for("EXPORTS\n f = x.DATA.y\n g = .NONAME\n h = EXPORTS.z\n")),
            "\tf = \"x.DATA.y\" @ 1\n\tg = \".NONAME\" @ 2\n\th = \"EXPORTS.z\" @ 3\n");
}

TEST(ImpforgeDefLanguage, ProgramRuns) {
  scratch_dir dir;
  dir.write("e.def", "");
  testsupport::run_result r = run_impforge(dir, {"-d", "e.def"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "impforge: Syntax error in def file e.def:1\n");

  dir.write("both.def", "NAME x\nLIBRARY y\n");
  r = run_impforge(dir, {"-d", "both.def"});
  EXPECT_EQ(r.err, "impforge: Can't have LIBRARY and NAME\n");

  // A directory makes the read itself fail, which is reported by the scanner's own fatal message,
  // with status 2 instead of 1.
  std::filesystem::create_directory(dir.file("folder"));
  r = run_impforge(dir, {"-d", "folder"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "input in flex scanner failed\n");

  dir.write("path.def", "LIBRARY lib/z.dll\n");
  r = run_impforge(dir, {"-d", "path.def"});
  EXPECT_EQ(r.err, "impforge: path.def: Path components stripped from image name, 'lib/z.dll'.\n");
}

// Nothing after a syntax error would reach the outputs, so the run fails and
// builds none of them; an old library stays as it was.
TEST(ImpforgeDefLanguage, SyntaxErrorFailsTheRunAndLeavesNoOutputs) {
  // The first three cases fail in the grammar and name the file and line. The last is well formed,
  // but 70000 does not fit the 16 bits of an export ordinal, so its message names the export
  // instead.
  const struct {
    const char *name;
    std::string definitions;
    std::string message;
  } cases[] = {
      {"ordinal", "LIBRARY mylib.dll\nEXPORTS\nadd2@8\nfast3=@fast3@12 @10\ntwice\ncounter DATA\n",
       "impforge: Syntax error in def file bad.def:4\n"},
      {"character", "LIBRARY mylib.dll\nEXPORTS\nadd2@8\n#\ntwice\n",
       "impforge: Syntax error in def file bad.def:4\n"},
      {"nesting", "EXPORTS\n f = a" + [] {
         // Makes the same 20000 components as DottedNameOfTwentyThousandComponents, this time for
         // the whole program.
         std::string more;
         for (int i = 1; i < 20000; i++) more += ".a";
         return more;
       }() + "\n",
       "impforge: Syntax error in def file bad.def:2\n"},
      {"ordinal_range", "EXPORTS\n f @ 70000\n",
       "impforge: Error, ordinal out of range for EXPORT f: 70000\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    std::string kasm = impforgetest::assembler(dir, "kasm-i386");
    dir.write("bad.def", c.definitions);
    // This file stands where -l would write, so its unchanged text shows that the failed run did
    // not touch it.
    dir.write("old.lib", "an old library\n");
    testsupport::run_result r =
        run_impforge(dir, {"-d", "bad.def", "--kasm", kasm, "-l", "old.lib", "-y", "delay.lib",
                           "-e", "x.exp", "-z", "out.def"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testsupport::read_file(dir.file("old.lib")), "an old library\n");
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
      left.push_back(entry.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before comparing. Only the
    // input, the assembler and the old library may remain, which rules out temporary files as well
    // as outputs.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"bad.def", "kasm-i386", "old.lib"}));
  }
}

// The DLL name shows in the -v note of NAME and in what the later steps
// use; here it is read back through the state after a parse.
struct dll_name_case {
  const char *given;      // -D, or null
  bool guessed;           // from -e lib/x.exp
  std::string definitions;
  std::string expected;
};

// A name given by -D beats any statement, while a guessed one gives way to the first statement
// that has a name. The first LIBRARY also beats a second, so foo.x stays. A name without a dot
// gets .dll from LIBRARY or .exe from NAME.
TEST(ImpforgeDefLanguage, DllNameFromStatements) {
  const dll_name_case cases[] = {
      {nullptr, true, "", "x.exp.dll"},
      {nullptr, true, "LIBRARY foo\n", "foo.dll"},
      {nullptr, true, "NAME prog\n", "prog.exe"},
      {nullptr, false, "LIBRARY foo.x\nLIBRARY bar\n", "foo.x"},
      {"given.dll", false, "LIBRARY foo\n", "given.dll"},
      {nullptr, true, "LIBRARY\n", "x.exp.dll"},
  };
  for (const dll_name_case &c : cases) {
    // The guessed name is a heap copy because it is released with free, either when a statement
    // replaces it or at the end of this loop.
    impforge.dll_name = c.given != nullptr ? c.given : c.guessed ? strdup("x.exp.dll") : nullptr;
    impforge.dll_name_guessed = c.guessed;
    // Empty text would be a syntax error, so that row checks the guessed name with no parse at
    // all.
    if (!c.definitions.empty()) parse_here(c.definitions);
    EXPECT_STREQ(impforge.dll_name, c.expected.c_str()) << c.definitions;
    // The pointers are compared, not the texts: a name still pointing at the literal in the table
    // must not be freed.
    if (impforge.dll_name != c.given) std::free(const_cast<char *>(impforge.dll_name));
    reset_definitions();
  }
  // The last name has been freed by now, so the global is cleared before another test can read it.
  impforge.dll_name = nullptr;
  impforge.dll_name_guessed = false;
}

}  // namespace
