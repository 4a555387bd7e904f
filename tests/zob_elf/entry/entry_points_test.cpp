// The shared ELF entry points as the target vectors reach them: source lines
// of compiled objects and linked programs, the local-label rule, the
// architecture setter and symbol summaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "tests/support/zob_messages.h"
#include "tests/zob_dwarf/fixture.h"
#include "zob/elf/elf_backend.h"
#include "zob/zob_symbols.h"

using dwarftest::answer;
using dwarftest::ends_with;
using dwarftest::text_or_empty;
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
    "}\n";

constexpr const char *second_source =
    "int helper(int v) {\n"                                               // 1
    "  return v + 7;\n"                                                   // 2
    "}\n"                                                                 // 3
    "int add(int, int); int twice_square(int);\n"                         // 4
    "extern int counter;\n"                                               // 5
    "void _start(void) { counter = add(1, 2) + twice_square(counter); }\n";  // 6

// Holds an open file together with its symbol list for the length of a test. The list ends in a
// null entry, because the lookups receive only a bare pointer to its first element and no count.
struct opened {
  zob *z = nullptr;
  std::vector<zob_symbol *> symbols;

  // A constructor cannot use the ASSERT macros, since they return from the function, so a failure
  // is recorded with ADD_FAILURE. After one the symbol list stays empty, and z may still be set
  // when only the recognition failed, in which case the destructor closes it.
  explicit opened(const std::string &path, const char *target_name = nullptr) {
    z = zob_open_read(path.c_str(), target_name);
    if (z == nullptr || !zob_recognize(z, zob_format_object)) {
      ADD_FAILURE() << "cannot open " << path;
      return;
    }
    int64_t size = z->target->symbol_table_size(z);
    // The size is in bytes, hence the division by the pointer size. With 8-byte pointers a size of
    // 40 gives 40 / 8 + 1 = 6 slots, all null at first. A zero or negative size still gives one
    // null slot, so data() points at a valid empty list.
    symbols.assign(size > 0 ? static_cast<size_t>(size) / sizeof(zob_symbol *) + 1 : 1, nullptr);
    int64_t count = size > 0 ? z->target->fill_symbol_table(z, symbols.data()) : 0;
    // Cuts the list to the symbols really filled in plus one closing null: a count of 4 leaves 5
    // entries. A failed or empty fill leaves one entry.
    symbols.resize(count > 0 ? static_cast<size_t>(count) + 1 : 1);
  }
  ~opened() {
    // The result of closing is part of every test that uses this type. EXPECT is needed here
    // because ASSERT cannot be used in a destructor.
    if (z != nullptr) EXPECT_TRUE(zob_close(z));
  }
  // A copy would hold the same handle, and both destructors would then close it.
  opened(const opened &) = delete;
  opened &operator=(const opened &) = delete;

  zob_symbol *symbol(const std::string &name) const {
    // The first symbol with the name wins. The closing null entry is part of the vector, so the
    // walk has to skip it.
    for (zob_symbol *s : symbols)
      if (s != nullptr && name == text_or_empty(s->name)) return s;
    ADD_FAILURE() << "no symbol " << name;
    return nullptr;
  }

  // Asks for the position "distance" bytes past a symbol, within the symbol's own section. With
  // with_symbols false the lookup gets a null list and can rely on debug data alone. An unknown
  // symbol has already recorded a failure in symbol(), and the untouched answer is returned.
  answer nearest(const std::string &name, uint64_t distance = 0, bool with_symbols = true) {
    answer a;
    zob_symbol *s = symbol(name);
    if (s == nullptr) return a;
    // Both start as null so that whatever the lookup leaves unset shows up as an empty string in
    // the answer.
    const char *file = nullptr, *function = nullptr;
    a.found = z->target->find_nearest_line_discriminator(
        z, s->section, with_symbols ? symbols.data() : nullptr, s->value + distance, &file,
        &function, &a.line, &a.discriminator);
    a.file = text_or_empty(file);
    a.function = text_or_empty(function);
    return a;
  }
};

// Declare this before any "opened" that uses its paths: locals are destroyed in reverse order, so
// the files are closed before the scratch directory object goes.
struct built {
  scratch_dir dir;
  std::string first_object, program;
};

// Both sources get the same flags, so debug data is either present in both halves of the program
// or in neither. Only the first object's path is kept, since the tests open just that one and the
// linked program.
void build(built &b, const std::vector<std::string> &flags) {
  b.first_object = compile(b.dir, target::elf_i386, "a.c", first_source, flags);
  std::string second = compile(b.dir, target::elf_i386, "b.c", second_source, flags);
  b.program = link_elf(b.dir, "prog", {b.first_object, second});
}

// A lookup at a function's first byte gives the line where its definition opens, not the first
// line of its body. The build uses -O0 so that the functions stay separate and keep their own
// lines.
TEST(ElfNearestLine, FunctionsOfProgramAndObjectAnswerFromTheDebugLines) {
  built b;
  build(b, {"-gdwarf-4", "-O0"});
  struct row {
    const char *symbol, *file_tail, *function;
    uint32_t line;
  };
  const row program_rows[] = {
      {"add", "/a.c", "add", 6},
      {"twice_square", "/a.c", "twice_square", 9},
      {"helper", "/b.c", "helper", 1},
      {"_start", "/b.c", "_start", 6},
  };
  opened program(b.program);
  for (const row &r : program_rows) {
    answer a = program.nearest(r.symbol);
    EXPECT_TRUE(a.found) << r.symbol;
    // Only the tail is compared, because the recorded path may begin with the scratch directory,
    // which is not known here.
    EXPECT_TRUE(ends_with(a.file, r.file_tail)) << r.symbol << ": " << a.file;
    EXPECT_EQ(a.function, r.function);
    // False means the function name came from the debug data and not from the symbol table. The
    // flag lives in the open file and not in the answer, so it must be read before another lookup
    // is made.
    EXPECT_FALSE(program.z->line_name_from_symbols) << r.symbol;
    EXPECT_EQ(a.line, r.line) << r.symbol;
  }
  // The object's relocated debug sections give the same answers.
  opened object(b.first_object);
  for (const row &r : program_rows) {
    // The first object has no definition of helper and no _start at all, so only the rows for a.c
    // can be asked of it.
    if (std::string(r.file_tail) != "/a.c") continue;
    answer a = object.nearest(r.symbol);
    EXPECT_TRUE(a.found) << r.symbol;
    EXPECT_EQ(a.function, r.function);
    EXPECT_EQ(a.line, r.line) << r.symbol;
  }
  // A body address lands on the body's line, through the plain slot too.
  bool saw_body = false;
  for (uint64_t d = 0; d < 0x20 && !saw_body; d++) {
    zob_symbol *add = program.symbol("add");
    const char *file = nullptr, *function = nullptr;
    uint32_t line = 0;
    ASSERT_TRUE(program.z->target->find_nearest_line(program.z, add->section,
                                                     program.symbols.data(), add->value + d,
                                                     &file, &function, &line));
    // Holds for each probed address, so a step that strayed into a neighbouring function would end
    // the test here.
    ASSERT_EQ(text_or_empty(function), "add");
    saw_body = line == 7;
  }
  EXPECT_TRUE(saw_body);
}

// The always_inline attribute makes the compiler inline square even at -O0, so twice_square
// contains bytes that belong to two functions at once: square as the inner one and twice_square
// around it.
TEST(ElfNearestLine, InlinedCodeNamesItsCallerThroughTheInlinerSlot) {
  built b;
  build(b, {"-gdwarf-4", "-O0"});
  opened program(b.program);
  answer inner;
  // Looks for the first byte whose innermost function is square. When 64 bytes pass without one,
  // inner keeps the last answer and the assertion after the loop reports its function name.
  for (uint64_t d = 0; d < 0x40; d++) {
    inner = program.nearest("twice_square", d);
    if (inner.function == "square") break;
  }
  ASSERT_EQ(inner.function, "square");
  EXPECT_EQ(inner.line, 2u);
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0;
  ASSERT_TRUE(program.z->target->find_inliner_info(program.z, &file, &function, &line));
  EXPECT_EQ(text_or_empty(function), "twice_square");
  EXPECT_EQ(line, 10u);
  EXPECT_TRUE(ends_with(text_or_empty(file), "/a.c"));
  // Each call moves one level outwards. Since twice_square is not itself inlined, there is no
  // second caller to report.
  EXPECT_FALSE(program.z->target->find_inliner_info(program.z, &file, &function, &line));
}

// This lookup takes a symbol and not an address, so it also answers for data such as counter,
// which has no code and therefore no rows in a line table.
TEST(ElfSymbolLine, SymbolsAnswerWithTheirDeclaration) {
  built b;
  build(b, {"-gdwarf-4", "-O0"});
  opened program(b.program);
  struct row {
    const char *symbol, *file_tail;
    uint32_t line;
  };
  const row rows[] = {{"add", "/a.c", 6}, {"counter", "/a.c", 5}, {"helper", "/b.c", 1}};
  for (const row &r : rows) {
    const char *file = nullptr;
    uint32_t line = 0;
    EXPECT_TRUE(program.z->target->symbol_source_line(program.z, program.symbols.data(),
                                                      program.symbol(r.symbol), &file, &line))
        << r.symbol;
    EXPECT_TRUE(ends_with(text_or_empty(file), r.file_tail)) << r.symbol;
    EXPECT_EQ(line, r.line) << r.symbol;
  }
}

// Built without -g, so there are no lines to read and the lookup has to find the function from the
// symbol list alone.
TEST(ElfNearestLine, WithoutDebugDataTheSymbolTableNamesTheFunction) {
  built b;
  build(b, {"-O0"});
  opened object(b.first_object);
  // An offset of 2 lies inside the function but not on its symbol, so the name has to come from
  // the nearest symbol at or below the address, not from an exact match.
  answer a = object.nearest("twice_square", 2);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.function, "twice_square");
  EXPECT_TRUE(object.z->line_name_from_symbols);
  // A global's file is not known from the symbol table.
  EXPECT_EQ(a.file, "");
  EXPECT_EQ(a.line, 0u);
  // The same address without the symbol list: with neither debug data nor symbols nothing is left
  // to answer from, and the lookup reports failure.
  EXPECT_FALSE(object.nearest("twice_square", 2, false).found);
}

// The assembler writes a line table for this source, but the function name has to come from the
// symbols. One answer is thus put together from two sources.
TEST(ElfNearestLine, LinesWithoutFunctionsTakeTheFunctionFromTheSymbols) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "f.s",
                               "  .text\n"
                               "  .globl first\n"
                               "first:\n"
                               "  nop\n"
                               "  ret\n",
                               {"-gdwarf-4"});
  opened f(object);
  answer a = f.nearest("first", 1);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.function, "first");
  // The flag speaks of the function name only: it is true here even though the file and line came
  // from the debug data.
  EXPECT_TRUE(f.z->line_name_from_symbols);
  // The nop takes one byte, so first + 1 is the ret, which stands on the fifth line of the text.
  EXPECT_EQ(a.line, 5u);
  EXPECT_TRUE(ends_with(a.file, "f.s")) << a.file;
}

// Version 1 entries and line tables written out in assembly: a unit with two
// functions and a line table, padding, and a unit without a line table.
constexpr const char *version_one_source =
    "  .text\n"
    "  .globl first, second, third\n"
    "first:\n"
    "  nop\n"
    "  nop\n"
    "second:\n"
    "  nop\n"
    "  ret\n"
    ".Ltext_end:\n"
    "third:\n"
    "  ret\n"
    ".Lthird_end:\n"
    "  .section .debug,\"\",@progbits\n"
    "debug_start:\n"
    "unit:\n"
    "  .long unit_end - unit\n"
    "  .short 0x0011\n"
    "  .short 0x0038\n"
    "  .asciz \"one.c\"\n"
    "  .short 0x0111\n"
    "  .long first\n"
    "  .short 0x0121\n"
    "  .long .Ltext_end\n"
    "  .short 0x0106\n"
    "  .long 0\n"
    "  .short 0x0012\n"
    "  .long padding - debug_start\n"
    "  .short 0x0205\n"  // a data2 attribute nobody reads
    "  .short 7\n"
    "unit_end:\n"
    "child_one:\n"
    "  .long child_one_end - child_one\n"
    "  .short 0x0006\n"
    "  .short 0x0012\n"
    "  .long child_two - debug_start\n"
    "  .short 0x0038\n"
    "  .asciz \"first\"\n"
    "  .short 0x0111\n"
    "  .long first\n"
    "  .short 0x0121\n"
    "  .long second\n"
    "child_one_end:\n"
    "child_two:\n"
    "  .long child_two_end - child_two\n"
    "  .short 0x0014\n"
    "  .short 0x0038\n"
    "  .asciz \"second\"\n"
    "  .short 0x0111\n"
    "  .long second\n"
    "  .short 0x0121\n"
    "  .long .Ltext_end\n"
    "child_two_end:\n"
    "padding:\n"
    "  .long 4\n"
    "other_unit:\n"
    "  .long other_unit_end - other_unit\n"
    "  .short 0x0011\n"
    "  .short 0x0038\n"
    "  .asciz \"two.c\"\n"
    "  .short 0x0111\n"
    "  .long third\n"
    "  .short 0x0121\n"
    "  .long .Lthird_end\n"
    "other_unit_end:\n"
    "  .section .line,\"\",@progbits\n"
    "  .long 48\n"
    "  .long first\n"
    "  .long 3\n  .short 0\n  .long 0\n"
    "  .long 4\n  .short 0\n  .long 1\n"
    "  .long 9\n  .short 0\n  .long 2\n"
    "  .long 12\n  .short 0\n  .long 4\n";

TEST(ElfNearestLine, VersionOneEntriesAnswerFirst) {
  scratch_dir dir;
  opened f(compile(dir, target::elf_i386, "one.s", version_one_source));
  struct row {
    const char *symbol;
    uint64_t distance;
    const char *function;
    uint32_t line;
  };
  // The last line entry only bounds the one before it.
  const row rows[] = {{"first", 0, "first", 3},
                      {"first", 1, "first", 4},
                      {"second", 0, "second", 9},
                      {"second", 1, "second", 9}};
  for (const row &r : rows) {
    answer a = f.nearest(r.symbol, r.distance);
    EXPECT_TRUE(a.found) << r.symbol << "+" << r.distance;
    EXPECT_EQ(a.file, "one.c") << r.symbol << "+" << r.distance;
    EXPECT_EQ(a.function, r.function) << r.symbol << "+" << r.distance;
    EXPECT_EQ(a.line, r.line) << r.symbol << "+" << r.distance;
  }
  // The unit covering "third" has no line table: the symbols answer.
  answer third = f.nearest("third");
  EXPECT_TRUE(third.found);
  EXPECT_EQ(third.function, "third");
  EXPECT_EQ(third.line, 0u);
  // Units already read answer again, in any order.
  EXPECT_EQ(f.nearest("first", 1).line, 4u);
}

// A unit whose sibling follows its own entry directly has no children: its
// lines answer and the function comes from the symbols.
TEST(ElfNearestLine, VersionOneUnitWithoutChildren) {
  // The sibling value .Lunit_end - d is exactly where the unit's own entry ends. The entry placed
  // there is named "hidden" and covers the same addresses, so reading it as a child by mistake
  // would show up as a wrong function name.
  scratch_dir dir;
  opened f(compile(dir, target::elf_i386, "lone.s",
                   "  .text\n  .globl only\nonly:\n  nop\n  ret\n.Lend:\n"
                   "  .section .debug,\"\",@progbits\n"
                   "d:\n  .long .Lunit_end - d\n  .short 0x0011\n"
                   "  .short 0x0038\n  .asciz \"lone.c\"\n"
                   "  .short 0x0111\n  .long only\n  .short 0x0121\n  .long .Lend\n"
                   "  .short 0x0106\n  .long 0\n  .short 0x0012\n  .long .Lunit_end - d\n"
                   ".Lunit_end:\n  .long .Lchild_end - .Lunit_end\n  .short 0x0014\n"
                   "  .short 0x0038\n  .asciz \"hidden\"\n"
                   "  .short 0x0111\n  .long only\n  .short 0x0121\n  .long .Lend\n.Lchild_end:\n"
                   "  .section .line,\"\",@progbits\n"
                   "  .long 28\n  .long only\n"
                   "  .long 21\n  .short 0\n  .long 0\n"
                   "  .long 22\n  .short 0\n  .long 2\n"));
  answer a = f.nearest("only", 1);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.file, "lone.c");
  EXPECT_EQ(a.line, 21u);
  EXPECT_EQ(a.function, "only");
}

// Damaged entries fail the lookup quietly and the symbols still answer.
TEST(ElfNearestLine, DamagedVersionOneEntriesFallBack) {
  // The numbers carry the damage. The first entry claims 100 bytes where 6 exist. The third is 4 +
  // 2 + 2 + 1 = 9 bytes long, so its name runs to the entry's end without a zero byte. In the
  // last, 4 bytes of padding put the unit at offset 4, and its sibling value is also 4, so a walk
  // that simply followed siblings would never end.
  const char *damages[] = {
      // an entry longer than the section
      "  .section .debug,\"\",@progbits\n  .long 100\n  .short 0x0011\n",
      // a zero length
      "  .section .debug,\"\",@progbits\n  .long 0\n  .long 0\n",
      // a name without its end
      "  .section .debug,\"\",@progbits\n  .long 9\n  .short 0x0011\n  .short 0x0038\n  .byte 'a'\n",
      // a sibling leading back to the unit itself
      // after padding, a unit whose sibling is itself
      ("  .section .debug,\"\",@progbits\n  .long 4\n  .long 12\n  .short 0x0011\n"
       "  .short 0x0012\n  .long 4\n"),
  };
  for (const char *damage : damages) {
    scratch_dir dir;
    // The damage goes into a .debug section of its own, after a sound .text, so the symbol f stays
    // usable for the fallback.
    std::string source = std::string("  .text\n  .globl f\nf:\n  ret\n") + damage;
    opened f(compile(dir, target::elf_i386, "bad.s", source));
    answer a = f.nearest("f");
    EXPECT_TRUE(a.found) << damage;
    EXPECT_EQ(a.function, "f") << damage;
    // Any line other than 0 would mean that something was taken from the damaged entry.
    EXPECT_EQ(a.line, 0u) << damage;
  }
}

// Relocations listed with the source positions they fall in.
TEST(ElfNearestLine, RelocationListingShowsFunctionsAndLines) {
  scratch_dir dir;
  // With -fno-pic the reference to counter stays a plain absolute R_386_32. Position-independent
  // code would reach it in another way and change the expected listing.
  std::string object = compile(dir, target::elf_i386, "a.c",
                               "int helper(int v);\n"            // 1
                               "int counter = 3;\n"              // 2
                               "int add(int a, int b) {\n"       // 3
                               "  return helper(a) + b;\n"       // 4
                               "}\n"                             // 5
                               "int two(void) {\n"               // 6
                               "  return helper(counter);\n"     // 7
                               "}\n",
                               {"-gdwarf-4", "-O0", "-fno-pic"});
  auto r = testsupport::run_program("ostrel", {"-r", "-l", "-j", ".text", object});
  ASSERT_EQ(r.status, 0) << r.err;
  // The offsets depend on the code made; the order and names do not.
  std::string shown;
  size_t at = 0;
  // Takes the output apart line by line. A last line without a newline runs to the end of the
  // text, and "at" then passes the size, which ends the loop.
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(at, end - at);
    at = end + 1;
    // The search returns 8 only when the first eight characters are all hex digits, so "00000007
    // R_386_PC32" becomes "OFFSET R_386_PC32". The column heading begins with a letter outside the
    // set and stays as it is. The other branch keeps the last six characters of a source line,
    // such as "/a.c:4", and drops the directory before them.
    if (line.size() > 9 && line[8] == ' ' &&
        line.find_first_not_of("0123456789abcdef") == 8)
      line = "OFFSET" + line.substr(8);
    else if (ends_with(line, "/a.c:4") || ends_with(line, "/a.c:7"))
      line = line.substr(line.size() - 6);
    shown += line + "\n";
  }
  EXPECT_EQ(shown,
            "\n" + object + ":     file format elf32-i386\n\n"
            "RELOCATION RECORDS FOR [.text]:\n"
            "OFFSET   TYPE              VALUE \n"
            "add():\n"
            "/a.c:4\n"
            "OFFSET R_386_PC32        helper\n"
            "two():\n"
            "/a.c:7\n"
            "OFFSET R_386_32          counter\n"
            "OFFSET R_386_PC32        helper\n"
            "\n\n");
}

// Opened with the generic vector on purpose, because the i386 one accepts further names.
TEST(ElfEntryPoints, LocalLabelRule) {
  scratch_dir dir;
  opened f(compile(dir, target::elf_i386, "a.c", "int x;\n"), "elf32-little");
  struct row {
    const char *name;
    bool local;
  };
  // The accepted beginnings are ".L", ".." and "_.L_". The refused names each miss by one
  // character: "_.Lx" lacks the second underscore, ".l" has the wrong case and "L" has no dot.
  const row rows[] = {{".L5", true},  {"..x", true}, {"_.L_1", true},
                      {"_.Lx", false}, {".l", false}, {"L", false}};
  for (const row &r : rows)
    EXPECT_EQ(f.z->target->is_local_label_name(f.z, r.name), r.local) << r.name;
}

// The same object is opened through two vectors. The generic one is not bound to i386 and takes
// the architecture it is given, while the i386 one takes its own and refuses another.
TEST(ElfEntryPoints, ArchitectureSetterKeepsToTheBackEndsArchitecture) {
  scratch_dir dir;
  std::string object = compile(dir, target::elf_i386, "a.c", "int x;\n");
  opened generic(object, "elf32-little");
  EXPECT_TRUE(generic.z->target->set_arch_mach(generic.z, zob_arch_i386, zob_mach_i386_i386));
  opened i386(object, "elf32-i386");
  EXPECT_TRUE(i386.z->target->set_arch_mach(i386.z, zob_arch_i386, zob_mach_i386_i386));
  // Adding 1 gives just some architecture value other than i386; which one it is does not matter.
  EXPECT_FALSE(i386.z->target->set_arch_mach(i386.z, zob_arch_i386 + 1, 0));
}

TEST(ElfEntryPoints, SymbolInfoGivesTheClassLetter) {
  scratch_dir dir;
  // The initial value 3 matters: a counter starting at zero would normally go to .bss and get a
  // different letter from the 'D' of initialised data.
  opened f(compile(dir, target::elf_i386, "a.c", "int counter = 3;\nint add(void) { return 1; }\n"));
  zob_symbol_listing info{};
  f.z->target->symbol_info(f.z, f.symbol("add"), &info);
  EXPECT_EQ(info.type, 'T');
  EXPECT_EQ(text_or_empty(info.name), "add");
  // The same record is used again, so the second call has to overwrite the letter left by the
  // first.
  f.z->target->symbol_info(f.z, f.symbol("counter"), &info);
  EXPECT_EQ(info.type, 'D');
}

}  // namespace
