// Address and symbol lookups over DWARF made by the compiler: linked
// executables of two source files and relocatable objects, for each DWARF
// version read.
#include "support/test_support.h"
#include "tests/zob_dwarf/fixture.h"

using dwarftest::answer;
using dwarftest::ends_with;
using dwarftest::opened_file;
using testsupport::compile;
using testsupport::link_elf;
using testsupport::scratch_dir;
using testsupport::target;

namespace {

// Line numbers below are those of the texts as written.
constexpr const char *first_source =
    "static inline __attribute__((always_inline)) int square(int x) {\n"  // 1
    "  return x * x;\n"                                                   // 2
    "}\n"                                                                 // 3
    "int helper(int v);\n"                                                // 4
    "int counter = 3;\n"                                                  // 5
    "int add(int a, int b) {\n"                                           // 6
    "  return a + b;\n"                                                   // 7
    "}\n"                                                                 // 8
    "int twice_square(int v) {\n"                                         // 9
    "  int s = square(v);\n"                                              // 10
    "  return s + helper(s);\n"                                           // 11
    "}\n"                                                                 // 12
    "#line 100 \"other.c\"\n"                                             // 13
    "int moved(int q) {\n"                                                // 100
    "  return q - 1;\n"                                                   // 101
    "}\n";

// Both files mention add, helper and counter, so a lookup by symbol has to tell a definition from
// a mere declaration.
constexpr const char *second_source =
    "int helper(int v) {\n"                                               // 1
    "  return v + 7;\n"                                                   // 2
    "}\n"                                                                 // 3
    "int add(int, int); int twice_square(int); int moved(int);\n"         // 4
    "extern int counter;\n"                                               // 5
    "void _start(void) { counter = add(1, 2) + twice_square(counter) + moved(4); }\n";  // 6

// Tests declare this before their opened_file, so the file is closed before the directory object
// is destroyed.
struct built {
  scratch_dir dir;
  std::string first_object, second_object, program;
};

// Without optimization the calls between functions stay real calls, while square is still inlined
// because of its always_inline attribute. That leaves exactly one inlined call to look for.
void build(built &b, const std::string &version, bool function_sections = false) {
  std::vector<std::string> flags{version, "-O0"};
  if (function_sections) flags.push_back("-ffunction-sections");
  b.first_object = compile(b.dir, target::elf_i386, "a.c", first_source, flags);
  b.second_object = compile(b.dir, target::elf_i386, "b.c", second_source, flags);
  b.program = link_elf(b.dir, "prog", {b.first_object, b.second_object});
}

// The parameter is the compiler flag that picks the DWARF version; each test below runs once for
// every flag in the list.
class CompiledLookup : public testing::TestWithParam<const char *> {};

TEST_P(CompiledLookup, FunctionsAnswerWithTheirFileAndFirstLine) {
  built b;
  build(b, GetParam());
  opened_file f(b.program);
  struct row {
    const char *symbol, *file_tail, *function;
    uint32_t line;
  };
  // The expected line is that of the opening line of each function. The file of moved has no
  // leading slash here because its name comes from the #line directive, which also sets its line
  // to 100.
  const row rows[] = {
      {"add", "/a.c", "add", 6},
      {"twice_square", "/a.c", "twice_square", 9},
      {"helper", "/b.c", "helper", 1},
      {"_start", "/b.c", "_start", 6},
      {"moved", "other.c", "moved", 100},
  };
  for (const row &r : rows) {
    answer a = f.at_symbol(r.symbol);
    EXPECT_TRUE(a.found) << r.symbol;
    EXPECT_TRUE(ends_with(a.file, r.file_tail)) << r.symbol << ": " << a.file;
    EXPECT_EQ(a.function, r.function);
    EXPECT_EQ(a.line, r.line) << r.symbol;
  }
}

TEST_P(CompiledLookup, LinesInsideAFunctionFollowTheSource) {
  built b;
  build(b, GetParam());
  opened_file f(b.program);
  // Somewhere after its first row the body of add is on line 7.
  bool saw_body = false;
  for (uint64_t d = 0; d < 0x20 && !saw_body; d++) {
    answer a = f.at_symbol("add", d);
    ASSERT_EQ(a.function, "add") << d;
    saw_body = a.line == 7;
  }
  EXPECT_TRUE(saw_body);
}

TEST_P(CompiledLookup, InlinedCallReportsItsCallers) {
  built b;
  build(b, GetParam());
  opened_file f(b.program);
  answer inner;
  // The loop stops at the first address inside the inlined body. If there is none, inner keeps the
  // last answer and the assertion after the loop ends the test.
  for (uint64_t d = 0; d < 0x40; d++) {
    inner = f.at_symbol("twice_square", d);
    if (inner.function == "square") break;
  }
  ASSERT_EQ(inner.function, "square");
  EXPECT_EQ(inner.line, 2u);
  EXPECT_TRUE(ends_with(inner.file, "/a.c"));

  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0;
  // The walk continues from the last address lookup held in the state, so no other lookup may come
  // between the two. The line reported is that of the call, 10, not the first line of
  // twice_square.
  ASSERT_TRUE(_zob_dwarf_next_inlined_caller(f.z, &file, &function, &line, &f.state));
  EXPECT_STREQ(function, "twice_square");
  EXPECT_EQ(line, 10u);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(ends_with(file, "/a.c"));
  // twice_square is an ordinary function, so the chain ends with it.
  EXPECT_FALSE(_zob_dwarf_next_inlined_caller(f.z, &file, &function, &line, &f.state));
}

TEST_P(CompiledLookup, SymbolsAnswerWithTheirDeclaration) {
  built b;
  build(b, GetParam());
  opened_file f(b.program);
  answer add = f.symbol_line("add");
  EXPECT_TRUE(add.found);
  EXPECT_TRUE(ends_with(add.file, "/a.c"));
  EXPECT_EQ(add.line, 6u);
  answer counter = f.symbol_line("counter");
  EXPECT_TRUE(counter.found);
  EXPECT_TRUE(ends_with(counter.file, "/a.c"));
  EXPECT_EQ(counter.line, 5u);
  answer helper = f.symbol_line("helper");
  EXPECT_TRUE(ends_with(helper.file, "/b.c"));
  EXPECT_EQ(helper.line, 1u);
}

TEST_P(CompiledLookup, ManySymbolLookupsSwitchToTheIndexesWithTheSameAnswers) {
  built b;
  build(b, GetParam());
  opened_file f(b.program);
  const char *names[] = {"add", "helper", "moved", "counter", "_start"};
  std::vector<answer> first;
  // These five answers come from before the switch and are the reference for the rounds below.
  for (const char *name : names) first.push_back(f.symbol_line(name));
  // With the 5 lookups above, 30 rounds of 5 names make 155, well past the hundred after which the
  // indexes are used.
  for (int round = 0; round < 30; round++)
    for (size_t i = 0; i < std::size(names); i++) {
      answer a = f.symbol_line(names[i]);
      EXPECT_EQ(a.found, first[i].found) << names[i] << " round " << round;
      EXPECT_EQ(a.file, first[i].file);
      EXPECT_EQ(a.line, first[i].line);
    }
  // Without this check the test would also pass if the switch never took place.
  EXPECT_EQ(f.state->index_status, 1u);
}

TEST_P(CompiledLookup, ObjectSectionsAnswerEachWithTheirOwnLines) {
  built b;
  // With a section for each function, every function starts at offset 0 of a section whose address
  // is 0. The address alone can't tell them apart, so the answer must depend on the section asked
  // about.
  build(b, GetParam(), true);
  opened_file f(b.first_object);
  struct row {
    const char *section, *function;
    uint32_t line;
  };
  const row rows[] = {
      {".text.add", "add", 6},
      {".text.twice_square", "twice_square", 9},
      {".text.moved", "moved", 100},
  };
  // The second pass runs on the state built by the first, and must give the same answers from it.
  for (int pass = 0; pass < 2; pass++)
    for (const row &r : rows) {
      zob_section *s = zob_section_by_name(f.z, r.section);
      ASSERT_NE(s, nullptr) << r.section;
      answer a = f.at(s, 0);
      EXPECT_TRUE(a.found) << r.section;
      EXPECT_EQ(a.function, r.function) << r.section;
      EXPECT_EQ(a.line, r.line) << r.section;
      // Sections get distinct addresses only during a lookup; one left in place would show up here
      // as a nonzero address.
      for (zob_section *t = f.z->sections; t != nullptr; t = t->next)
        EXPECT_EQ(t->vma, 0u) << t->name;
    }
}

// The flags contain hyphens, which GoogleTest doesn't accept in test names, so a name is built
// from the index and the flag.
INSTANTIATE_TEST_SUITE_P(Versions, CompiledLookup,
                         testing::Values("-gdwarf-2", "-gdwarf-3", "-gdwarf-4"),
                         [](const auto &info) { return testsupport::row_test_name(info.index, info.param); });

// Each section of an object follows the one before, so that none of 200
// lies past what the 4-byte addresses of the debug sections can hold.
TEST(DwarfLookup, EveryFunctionSectionOfALargeObjectAnswersItsLine) {
  scratch_dir dir;
  constexpr int functions = 200;
  std::string source;
  for (int i = 0; i < functions; i++)
    source += "int f" + std::to_string(i) + "(int x) {\n  return x + " + std::to_string(i) + ";\n}\n";
  struct row {
    target tgt;
    const char *section_prefix;
  };
  // The two object formats name the section of f0 differently, .text.f0 and .text$f0, hence the
  // prefix in each row.
  for (const row &r : {row{target::elf_i386, ".text."}, row{target::mingw_i386, ".text$"}}) {
    std::string object = compile(dir, r.tgt, "many.c", source,
                                 {"-gdwarf-4", "-O0", "-ffunction-sections", "-fno-pic"});
    opened_file f(object);
    // opened_file only records a failure to open, so this stops the test before a null z is used.
    ASSERT_NE(f.z, nullptr);
    for (int i = 0; i < functions; i++) {
      std::string name = "f" + std::to_string(i);
      zob_section *s = zob_section_by_name(f.z, (r.section_prefix + name).c_str());
      ASSERT_NE(s, nullptr) << r.section_prefix << name;
      // The last byte is asked for as well as the first, so a section placed at the wrong distance
      // from its neighbours would be noticed at either end.
      for (uint64_t offset : {uint64_t{0}, s->size - 1}) {
        answer a = f.at(s, offset);
        EXPECT_TRUE(a.found) << name;
        EXPECT_EQ(a.function, name);
        EXPECT_TRUE(ends_with(a.file, "/many.c")) << name << ": " << a.file;
        // The opening line at the start, the return at the end.
        EXPECT_EQ(a.line, 3u * i + (offset == 0 ? 1 : 2)) << name << " + " << offset;
      }
    }
    for (zob_section *t = f.z->sections; t != nullptr; t = t->next) EXPECT_EQ(t->vma, 0u) << t->name;
  }
}

TEST(DwarfLookup, FileWithoutDebuggingInformationFindsNothingAndKeepsAddresses) {
  scratch_dir dir;
  // No debugging flag is passed here, unlike in build.
  std::string object = compile(dir, target::elf_i386, "n.c", "int f(void) { return 1; }\n");
  opened_file f(object);
  zob_section *text = zob_section_by_name(f.z, ".text");
  ASSERT_NE(text, nullptr);
  // The second round asks again with the state left by a failed lookup, which must fail the same
  // way and leave the addresses at 0.
  for (int i = 0; i < 2; i++) {
    answer a = f.at(text, 0);
    EXPECT_FALSE(a.found);
    EXPECT_EQ(a.file, "");
    for (zob_section *t = f.z->sections; t != nullptr; t = t->next) EXPECT_EQ(t->vma, 0u);
  }
}

}  // namespace
