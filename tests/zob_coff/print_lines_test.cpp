// Printing COFF symbols and finding the source line of an address.
#include <cstdio>

#include "tests/zob_coff/fixture.h"
#include "zob/zob_symbols.h"

namespace pecoff {
namespace {

// Two source files, a function in each with its ".bf" and line base, and
// the section's own symbol.  Entry numbers: .file 0, _f 2, .bf 4, .file 6,
// _g 8, .bf 9, .text 11.
crafted_object two_functions() {
  using c = crafted_object;
  // The value of a .file symbol is the entry number of the next one, and 0 ends the chain. Each
  // .bf gives its function's base line, 10 for _f and 20 for _g.
  crafted_object o;
  o.symbols = {
      c::symbol(".file", 6, -2, 0, 103, 1), aux_file("a.c"),
      c::symbol("_f", 0, 1, 0x20, 2, 1),    aux_function(0, 0x10, 0, 8),
      c::symbol(".bf", 0, 1, 0, 101, 1),    aux_block(10, 11),
      c::symbol(".file", 0, -2, 0, 103, 1), aux_file("b.c"),
      c::symbol("_g", 0x10, 1, 0x20, 2),
      c::symbol(".bf", 0x10, 1, 0, 101, 1), aux_block(20, 0),
      c::symbol(".text", 0, 1, 0, 3, 1),    aux_section(0x20, 5, 0x1234, 0),
  };
  o.lines = c::line(2, 0) + c::line(4, 2) + c::line(8, 3) + c::line(8, 0) + c::line(0x14, 2);
  return o;
}

// The length is taken with ftell right after printing, so that call has to come before the rewind.
std::string printed(zob *z, zob_symbol *symbol, int style) {
  FILE *out = std::tmpfile();
  z->target->print_symbol(z, out, symbol, style);
  std::string text(static_cast<size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), out), text.size());
  std::fclose(out);
  return text;
}

// Gives the n-th symbol of that name, counting from 0, or null if there are too few; n goes down
// on name matches alone. Pass the list before a closing null is appended, since the name of each
// entry is read.
zob_symbol *nth(const std::vector<zob_symbol *> &symbols, const char *name, int n = 0) {
  for (zob_symbol *s : symbols)
    if (std::strcmp(s->name, name) == 0 && n-- == 0) return s;
  return nullptr;
}

TEST(CoffPrintSymbol, FullStyleWithAuxEntriesAndLines) {
  opened f(two_functions().write("print.obj"), "pe-i386");
  ASSERT_TRUE(f.ok);
  std::vector<zob_symbol *> symbols = f.symbols();
  // The table has 13 entries, but the six aux entries belong to the symbols before them.
  ASSERT_EQ(symbols.size(), 7u);
  struct row {
    zob_symbol *symbol;
    std::string text;
  };
  // The bracketed number is the table entry, so it skips aux entries. A file symbol goes by the
  // name in its aux entry. Line numbers appear as stored, without the .bf base, and a zero endndx
  // is left out, as in the second .bf.
  const row rows[] = {
      {nth(symbols, "a.c"), "[  0](sec -2)(fl 0x00)(ty   0)(scl 103) (nx 1) 0x00000006 a.c\nFile "},
      {nth(symbols, "_f"),
       "[  2](sec  1)(fl 0x00)(ty  20)(scl   2) (nx 1) 0x00000000 _f\n"
       "AUX tagndx 0 ttlsiz 0x10 lnnos 0 next 8\n"
       "_f :\n   2 : 00000004\n   3 : 00000008"},
      {nth(symbols, ".bf"),
       "[  4](sec  1)(fl 0x00)(ty   0)(scl 101) (nx 1) 0x00000000 .bf\n"
       "AUX lnno 10 size 0x0 tagndx 0 endndx 11"},
      {nth(symbols, ".bf", 1),
       "[  9](sec  1)(fl 0x00)(ty   0)(scl 101) (nx 1) 0x00000010 .bf\n"
       "AUX lnno 20 size 0x0 tagndx 0"},
      {nth(symbols, "_g"), "[  8](sec  1)(fl 0x00)(ty  20)(scl   2) (nx 0) 0x00000010 _g\n_g :\n   2 : 00000014"},
      {nth(symbols, ".text"),
       "[ 11](sec  1)(fl 0x00)(ty   0)(scl   3) (nx 1) 0x00000000 .text\n"
       "AUX scnlen 0x20 nreloc 0 nlnno 5 checksum 0x1234 assoc 0 comdat 0"},
  };
  for (const row &r : rows) {
    ASSERT_NE(r.symbol, nullptr);
    EXPECT_EQ(printed(f.z, r.symbol, 2), r.text) << r.symbol->name;
  }
  EXPECT_EQ(printed(f.z, nth(symbols, "_f"), 0), "_f");
  EXPECT_EQ(printed(f.z, nth(symbols, "_f"), 1), "coff n l");
  EXPECT_EQ(printed(f.z, nth(symbols, ".text"), 1), "coff n  ");
}

TEST(CoffPrintSymbol, SectionDefinitionWithoutChecksumAndSymbolWithoutEntry) {
  crafted_object o;
  // With checksum, assoc and comdat all zero, the printed line ends after nlnno; a checksum of
  // 0x1234 in two_functions() brings out all three.
  o.symbols = {crafted_object::symbol(".text", 0, 1, 0, 3, 1), aux_section(0x20, 0, 0, 0)};
  opened f(o.write("plain.obj"), "pe-i386");
  ASSERT_TRUE(f.ok);
  std::vector<zob_symbol *> symbols = f.symbols();
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(printed(f.z, symbols[0], 2),
            "[  0](sec  1)(fl 0x00)(ty   0)(scl   3) (nx 1) 0x00000000 .text\n"
            "AUX scnlen 0x20 nreloc 0 nlnno 0");

  // A symbol made in memory has no table entry, so the full style falls back on flags, section and
  // name, and style 1 shows g instead of n.
  zob_symbol *made_symbol = f.z->target->new_symbol(f.z);
  made_symbol->name = "_made";
  made_symbol->section = &zob_abs_section;
  made_symbol->value = 6;
  made_symbol->flags = SYM_GLOBAL;
  FILE *out = std::tmpfile();
  zob_print_symbol_flags(f.z, out, made_symbol);
  std::string flags(static_cast<size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  ASSERT_EQ(std::fread(flags.data(), 1, flags.size(), out), flags.size());
  std::fclose(out);
  EXPECT_EQ(printed(f.z, made_symbol, 2), flags + " *ABS* g   _made");
  EXPECT_EQ(printed(f.z, made_symbol, 1), "coff g  ");
}

struct place {
  std::string file, function;
  uint32_t line;
  bool operator==(const place &) const = default;
};

// Makes a failed comparison print file, function and line in readable form.
std::ostream &operator<<(std::ostream &os, const place &p) {
  return os << p.file << ":" << p.function << ":" << p.line;
}

// The symbol list must end with a null pointer, which the callers append. The lookup has to
// succeed even when it finds no function, and names it does not find come back empty.
place nearest(const opened &f, zob_symbol **symbols, uint64_t offset) {
  const char *file = nullptr, *function = nullptr;
  // The discriminator starts at 7 so that the check for 0 proves the call has set it.
  uint32_t line = 0, discriminator = 7;
  EXPECT_TRUE(f.z->target->find_nearest_line_discriminator(f.z, f.section(".text"), symbols, offset,
                                                           &file, &function, &line, &discriminator));
  EXPECT_EQ(discriminator, 0u);
  return {file != nullptr ? file : "", function != nullptr ? function : "", line};
}

TEST(CoffNearestLine, FilesFunctionsAndLines) {
  opened f(two_functions().write("lines2.obj"), "pe-i386");
  ASSERT_TRUE(f.ok);
  std::vector<zob_symbol *> symbols = f.symbols();
  symbols.push_back(nullptr);
  // Increasing offsets go on from the cached entry; a lower one starts
  // again; past the last function's lines by more than 0x100 there is no
  // function.
  const struct {
    uint64_t offset;
    place expected;
  } rows[] = {
      {0x0, {"a.c", "_f", 10}},  {0x4, {"a.c", "_f", 11}},  {0x9, {"a.c", "_f", 12}},
      {0x10, {"b.c", "_g", 20}}, {0x16, {"b.c", "_g", 21}}, {0x2, {"a.c", "_f", 10}},
      {0x9, {"a.c", "_f", 12}},  {0x300, {"b.c", "", 0}},   {0x110, {"b.c", "_g", 21}},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(nearest(f, symbols.data(), r.offset), r.expected) << r.offset;
    // Function names here are the symbols' own, leading underscore and all.
    EXPECT_EQ(f.z->line_name_from_symbols, !r.expected.function.empty()) << r.offset;
  }
}

TEST(CoffNearestLine, BelowTheFirstFunctionThenInsideIt) {
  crafted_object o;
  o.symbols = {crafted_object::symbol("_h", 8, 1, 0x20, 2)};
  o.lines = crafted_object::line(0, 0) + crafted_object::line(12, 4);
  opened f(o.write("below.obj"), "pe-i386");
  ASSERT_TRUE(f.ok);
  std::vector<zob_symbol *> symbols = f.symbols();
  symbols.push_back(nullptr);
  // This miss, below _h at 8, has to come first: it must leave nothing behind that spoils the
  // lookup at 12.
  EXPECT_EQ(nearest(f, symbols.data(), 2), (place{"", "", 0}));
  EXPECT_EQ(nearest(f, symbols.data(), 12), (place{"", "_h", 3}));
}

TEST(CoffNearestLine, BackwardFileChainStops) {
  using c = crafted_object;
  // Entry 0 points to entry 2 and entry 2 back to entry 0, so following the values with no stop
  // would never end.
  crafted_object o;
  // The second file symbol points back at the first.
  o.symbols = {c::symbol(".file", 2, -2, 0, 103, 1), aux_file("one.c"),
               c::symbol(".file", 0, -2, 0, 103, 1), aux_file("two.c"),
               c::symbol("_k", 0, 1, 0x20, 2)};
  opened f(o.write("chain.obj"), "pe-i386");
  ASSERT_TRUE(f.ok);
  std::vector<zob_symbol *> symbols = f.symbols();
  symbols.push_back(nullptr);
  // Entry 4, _k, comes after the second .file and so belongs to two.c. The object has no line
  // records, which leaves function and line empty.
  EXPECT_EQ(nearest(f, symbols.data(), 4), (place{"two.c", "", 0}));
}

// The file is the one whose first symbol in the section lies nearest below
// the address, whatever the order of the files; of two starting at one
// address the later one; below them all, the first file.
TEST(CoffNearestLine, NearestFileByAddressNotByOrder) {
  using c = crafted_object;
  // The files start at 0x40 for d.c, 0x10 for both a.c and b.c, and 0x8 for e.c, out of step with
  // their order in the table.
  crafted_object o;
  o.symbols = {c::symbol(".file", 3, -2, 0, 103, 1), aux_file("d.c"), c::symbol("_d", 0x40, 1, 0x20, 2),
               c::symbol(".file", 6, -2, 0, 103, 1), aux_file("a.c"), c::symbol("_a", 0x10, 1, 0x20, 2),
               c::symbol(".file", 9, -2, 0, 103, 1), aux_file("b.c"), c::symbol("_b", 0x10, 1, 0x20, 2),
               c::symbol(".file", 0, -2, 0, 103, 1), aux_file("e.c"), c::symbol("_e", 0x8, 1, 0x20, 2)};
  opened f(o.write("files.obj"), "pe-i386");
  ASSERT_TRUE(f.ok);
  std::vector<zob_symbol *> symbols = f.symbols();
  symbols.push_back(nullptr);
  const struct {
    uint64_t offset;
    const char *file;
  } rows[] = {{0x4, "d.c"}, {0x8, "e.c"}, {0xc, "e.c"}, {0x10, "b.c"},
              {0x3f, "b.c"}, {0x40, "d.c"}, {0x100, "d.c"}, {0x0, "d.c"}};
  // Offset 0x10 goes to b.c, the later of two equal starts; 0x4 and 0x0 lie below all the files
  // and fall back to d.c. The final 0x0 follows a high offset, so a lower lookup after a higher
  // one is covered too.
  for (const auto &r : rows) EXPECT_EQ(nearest(f, symbols.data(), r.offset).file, r.file) << r.offset;
}

// Compiled with DWARF line tables, a COFF object answers from them before
// its own (absent) line numbers.
TEST(CoffNearestLine, DwarfLinesOfACompiledObject) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::mingw_i386, "dw.c",
                                            "int first(int x) {\n"
                                            "  return x + 1;\n"
                                            "}\n"
                                            "int second(int y) {\n"
                                            "  return y * 2;\n"
                                            "}\n",
                                            {"-O0", "-gdwarf-4"});
  opened f(object, "pe-i386");
  ASSERT_TRUE(f.ok);
  std::vector<zob_symbol *> symbols = f.symbols();
  zob_symbol *second = find_symbol(symbols, "_second");
  ASSERT_NE(second, nullptr);
  symbols.push_back(nullptr);
  place at_first = nearest(f, symbols.data(), 0);
  // The name has no leading underscore, unlike the symbol _second, which shows that the answer
  // came from DWARF and not from the symbol table.
  EXPECT_EQ(at_first.function, "first");
  EXPECT_FALSE(f.z->line_name_from_symbols);
  EXPECT_EQ(at_first.line, 1u);
  // The recorded name may have a directory in front, so just its end is compared.
  EXPECT_TRUE(at_first.file.ends_with("dw.c")) << at_first.file;
  // The symbol's value is its offset in the section, which is what nearest() takes.
  place at_second = nearest(f, symbols.data(), second->value);
  EXPECT_EQ(at_second.function, "second");
  EXPECT_EQ(at_second.line, 4u);
}

}  // namespace
}  // namespace pecoff
