// -f, -t, -r, -T and -R on clang i386 ELF objects and ld.lld images, each
// against the file's own headers, symbol and relocation tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testsupport::run_program;
using testsupport::scratch_dir;

// Messages on the error stream start with this name, so the expected texts are built from it.
const std::string prog = testsupport::program("ostrel");

// A 32-bit little-endian ELF file read straight from its bytes.
struct elf_file {
  std::string bytes;
  struct section {
    std::string name;
    // The header words used here, in header order; flags and alignment are left out. The offset is
    // the position of the contents in the file.
    uint32_t type, address, offset, size, link, info, entry_size;
  };
  std::vector<section> sections;

  explicit elf_file(const std::string &path) : bytes(testsupport::read_file(path)) {
    // These are the fixed positions in an ELF32 header of the section table's offset, its entry
    // size, its entry count and the index of the section that holds the names.
    uint32_t table = u32(32), entry = u16(46), count = u16(48), names_index = u16(50);
    // The file offset is 16 bytes into a section header, so this is where the section names start.
    // It is needed before the loop, which turns name offsets into strings.
    uint32_t names = u32(table + names_index * entry + 16);
    for (uint32_t i = 0; i < count; i++) {
      size_t h = table + i * entry;
      sections.push_back({bytes.c_str() + names + u32(h), u32(h + 4), u32(h + 12), u32(h + 16),
                          u32(h + 20), u32(h + 24), u32(h + 28), u32(h + 36)});
    }
  }
  uint32_t u32(size_t at) const {
    uint32_t v = 0;
    // Goes from the last byte to the first, so bytes 01 02 00 00 give 0x201. The cast stops a byte
    // such as 0x80 from being sign-extended over the higher bits, and at() throws if the position
    // is past the end of the file.
    for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(bytes.at(at + i));
    return v;
  }
  uint32_t u16(size_t at) const {
    return static_cast<uint8_t>(bytes.at(at)) | static_cast<uint8_t>(bytes.at(at + 1)) << 8;
  }
  // Gives the first section of that type, or null if there is none. The pointer goes into the
  // sections vector, so it is valid only as long as this object, and subtracting the start of the
  // vector gives the section's index.
  const section *of_type(uint32_t type) const {
    for (const section &s : sections)
      if (s.type == type) return &s;
    return nullptr;
  }

  struct symbol {
    std::string name;
    uint32_t value, size;
    unsigned bind, type, shndx;
  };
  // The entries of a symbol table after the null one; section symbols are
  // named after their sections.
  std::vector<symbol> symbols(const section &table) const {
    std::vector<symbol> out;
    const section &strings = sections.at(table.link);
    // Starting 16 bytes in skips the null symbol, so symbol number n of the file is element n - 1
    // of the result. Code that looks up relocation symbols has to subtract that one.
    for (uint32_t at = table.offset + 16; at + 16 <= table.offset + table.size; at += 16) {
      unsigned info = static_cast<uint8_t>(bytes.at(at + 12));
      symbol s{bytes.c_str() + strings.offset + u32(at), u32(at + 4), u32(at + 8), info >> 4,
               info & 15, u16(at + 14)};
      // Type 3 is a section symbol, which has no useful name of its own. Its section index picks
      // the name instead.
      if (s.type == 3) s.name = sections.at(s.shndx).name;
      out.push_back(s);
    }
    return out;
  }
  // The three special indexes are not positions in the section table and must be handled before
  // the lookup, where at() would throw for the last two.
  std::string section_name(unsigned shndx) const {
    if (shndx == 0) return "*UND*";
    if (shndx == 0xfff1) return "*ABS*";
    if (shndx == 0xfff2) return "*COM*";
    return sections.at(shndx).name;
  }
};

// The seven flag columns the library gives an ELF symbol of this binding
// and type.
std::string flag_columns(const elf_file::symbol &s, bool dynamic) {
  char scope = ' ';
  // An undefined symbol has no scope letter. A weak one leaves this column blank too and shows w
  // in the next.
  if (s.shndx != 0) scope = s.bind == 0 ? 'l' : s.bind == 1 ? 'g' : ' ';
  char weak = s.bind == 2 ? 'w' : ' ';
  // Section and file symbols show d even in a dynamic table; other symbols show D there and a
  // blank elsewhere.
  char debugging = s.type == 3 || s.type == 4 ? 'd' : dynamic ? 'D' : ' ';
  char kind = s.type == 2 ? 'F' : s.type == 4 ? 'f' : s.type == 1 ? 'O' : ' ';
  // Seven characters, of which the third to fifth stay blank here. A global function gives "g",
  // five spaces and "F".
  return {scope, weak, ' ', ' ', ' ', debugging, kind};
}

std::string symbol_lines(const elf_file &elf, const elf_file::section &table, bool dynamic) {
  std::string out;
  for (const elf_file::symbol &s : elf.symbols(table)) {
    char line[256];
    snprintf(line, sizeof line, "%08x %s %s\t%08x %s\n", s.value, flag_columns(s, dynamic).c_str(),
             elf.section_name(s.shndx).c_str(), s.size, s.name.c_str());
    out += line;
  }
  return out;
}

// Null marks a type that these tests do not expect; reloc_lines turns it into a test failure.
const char *i386_type_name(unsigned type) {
  switch (type) {
    case 1: return "R_386_32";
    case 2: return "R_386_PC32";
    case 4: return "R_386_PLT32";
    case 6: return "R_386_GLOB_DAT";
    case 7: return "R_386_JUMP_SLOT";
    default: return nullptr;
  }
}

// The lines of one relocation set: offset, type, symbol.
std::string reloc_lines(const elf_file &elf, const elf_file::section &relocs) {
  // The link field of a relocation section is the index of its symbol table, so the same code
  // serves static and dynamic relocations.
  std::vector<elf_file::symbol> symbols = elf.symbols(elf.sections.at(relocs.link));
  std::string out = "OFFSET   TYPE              VALUE \n";
  for (uint32_t at = relocs.offset; at + 8 <= relocs.offset + relocs.size; at += 8) {
    // The low byte is the type and the rest the symbol number. For 0x502 that is type 2,
    // R_386_PC32, and symbol 5, which is element 4 of the vector.
    uint32_t info = elf.u32(at + 4);
    const char *type = i386_type_name(info & 0xff);
    // EXPECT is used because ASSERT returns without a value, which a function returning a string
    // cannot do. The check after it skips the entry, as a null type must not reach snprintf and
    // symbol 0 has no element.
    EXPECT_NE(type, nullptr) << (info & 0xff);
    EXPECT_NE(info >> 8, 0u);
    if (type == nullptr || info >> 8 == 0) continue;
    char line[256];
    snprintf(line, sizeof line, "%08x %-16s  %s\n", elf.u32(at), type,
             symbols.at((info >> 8) - 1).name.c_str());
    out += line;
  }
  return out;
}

// Each symbol stands for a case: counter is zero-initialized data, hidden is a local in .data, ext
// is undefined and twice is a local function. The selection test below depends on hidden being in
// .data.
const char *source =
    "int counter;\n"
    "static int hidden = 3;\n"
    "extern int ext(int);\n"
    "static int twice(int x) { return 2 * x; }\n"
    "int next(void) { return ext(++counter) + twice(hidden); }\n";

TEST(OstrelElfListings, ObjectFileHeaderSymbolsAndRelocations) {
  scratch_dir dir;
  // Leaving out the unwind tables keeps .eh_frame and its relocations out of the object, and
  // -fno-common gives counter a section instead of a common symbol.
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "t.c", source,
                                            {"-fno-pic", "-fno-common", "-fno-asynchronous-unwind-tables"});
  ASSERT_FALSE(object.empty());
  elf_file elf(object);
  const elf_file::section *symtab = elf.of_type(2);
  ASSERT_NE(symtab, nullptr);

  // The flags value is the sum of the names printed after it: 0x1 for HAS_RELOC and 0x10 for
  // HAS_SYMS.
  std::string expected = "\n" + object + ":     file format elf32-i386\n" +
                         "architecture: i386, flags 0x00000011:\nHAS_RELOC, HAS_SYMS\n"
                         "start address 0x00000000\n\n"
                         "SYMBOL TABLE:\n" +
                         symbol_lines(elf, *symtab, false) + "\n\n";
  int sets = 0;
  for (const elf_file::section &s : elf.sections) {
    // Type 9 is a relocation section without addends. Its info field is the index of the section
    // it applies to, whose name goes in the heading, and the sets follow the order of the section
    // headers.
    if (s.type != 9) continue;
    expected += "RELOCATION RECORDS FOR [" + elf.sections.at(s.info).name + "]:\n" +
                reloc_lines(elf, s) + "\n\n";
    sets++;
  }
  ASSERT_GE(sets, 1);
  auto r = run_program("ostrel", {"-f", "-t", "-r", object});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  // These two look at the expected text itself: they make sure that the symbol table read above
  // really has a global function in .text and the undefined ext, so the comparison is not between
  // two poor listings.
  EXPECT_NE(expected.find(" g     F .text\t"), std::string::npos);
  EXPECT_NE(expected.find(" *UND*\t00000000 ext\n"), std::string::npos);

  // Not dynamic: the messages, and -R ends the run.
  r = run_program("ostrel", {"-T", object});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": " + object + ": not a dynamic object\n");
  // The file is given twice so that a run that went on after the first failure would print more
  // than these two messages.
  r = run_program("ostrel", {"-R", object, object});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": " + object + ": not a dynamic object\n" + prog + ": " + object +
                       ": Invalid operation\n");
}

TEST(OstrelElfListings, SelectionKeepsTheSectionsOwnSymbolsAndRelocations) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "t.c", source,
                                            {"-fno-pic", "-fno-common", "-fno-asynchronous-unwind-tables"});
  ASSERT_FALSE(object.empty());
  elf_file elf(object);
  std::string lines;
  for (const elf_file::symbol &s : elf.symbols(*elf.of_type(2)))
    if (s.shndx != 0 && s.shndx < 0xff00 && elf.sections.at(s.shndx).name == ".data") {
      char line[256];
      snprintf(line, sizeof line, "%08x %s .data\t%08x %s\n", s.value, flag_columns(s, false).c_str(),
               s.size, s.name.c_str());
      lines += line;
    }
  ASSERT_FALSE(lines.empty());
  auto r = run_program("ostrel", {"-t", "-r", "-j", ".data", object});
  EXPECT_EQ(r.status, 0) << r.err;
  // No relocation heading is expected even with -r, since the selected .data has no relocations:
  // the initial value 3 of hidden needs none.
  EXPECT_EQ(r.out, "\n" + object + ":     file format elf32-i386\n\nSYMBOL TABLE:\n" + lines + "\n\n");
}

TEST(OstrelElfListings, SharedObjectDynamicSymbolsAndRelocations) {
  scratch_dir dir;
  // ext gets a library of its own so that libt.so can be linked against it and reach it through a
  // dynamic relocation.
  std::string x = testsupport::compile(dir, testsupport::target::elf_i386, "x.c",
                                       "int ext(int x) { return x; }\n", {"-fPIC"});
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "t.c", source,
                                            {"-fPIC", "-fno-common"});
  std::string libx = testsupport::link_elf(dir, "libx.so", {"-shared", x});
  std::string lib = testsupport::link_elf(dir, "libt.so", {"-shared", object, libx});
  ASSERT_FALSE(lib.empty());
  elf_file elf(lib);
  const elf_file::section *dynsym = elf.of_type(11);
  ASSERT_NE(dynsym, nullptr);
  std::string relocations;
  for (const elf_file::section &s : elf.sections)
    if (s.type == 9 && s.link == static_cast<uint32_t>(dynsym - elf.sections.data()))
      relocations += reloc_lines(elf, s).substr(std::strlen("OFFSET   TYPE              VALUE \n"));
  ASSERT_NE(relocations.find("R_386_JUMP_SLOT   ext\n"), std::string::npos) << relocations;

  auto r = run_program("ostrel", {"-f", "-T", "-R", lib});
  EXPECT_EQ(r.status, 0) << r.err;
  // Here 0x150 is 0x10 for HAS_SYMS, 0x40 for DYNAMIC and 0x100 for D_PAGED. The relocations
  // follow without section names, unlike those of an object file.
  EXPECT_EQ(r.out, "\n" + lib + ":     file format elf32-i386\n" +
                       "architecture: i386, flags 0x00000150:\nHAS_SYMS, DYNAMIC, D_PAGED\n"
                       "start address 0x00000000\n\n"
                       "DYNAMIC SYMBOL TABLE:\n" +
                       symbol_lines(elf, *dynsym, true) +
                       "\n\n"
                       "DYNAMIC RELOCATION RECORDS\n"
                       "OFFSET   TYPE              VALUE \n" +
                       relocations + "\n\n");
}

TEST(OstrelElfListings, ExecutableFileHeaderAndSymbols) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "m.c",
                                            "int main(void) { return 0; }\nvoid _start(void) {}\n",
                                            {"-fno-asynchronous-unwind-tables"});
  std::string exe = testsupport::link_elf(dir, "m.elf", {"-e", "_start", object});
  ASSERT_FALSE(exe.empty());
  elf_file elf(exe);
  char start[64];
  // The entry address is 24 bytes into the ELF header. Reading it from the file avoids fixing the
  // address the linker chose for _start.
  snprintf(start, sizeof start, "start address 0x%08x\n\n", elf.u32(24));
  auto r = run_program("ostrel", {"-f", "-t", exe});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\n" + exe + ":     file format elf32-i386\n" +
                       "architecture: i386, flags 0x00000112:\nEXEC_P, HAS_SYMS, D_PAGED\n" + start +
                       "SYMBOL TABLE:\n" + symbol_lines(elf, *elf.of_type(2), false) + "\n\n");
}

}  // namespace

// Position-independent code loads through the GOT with the relaxable type,
// which lists under its own name and without messages.
TEST(OstrelElfListings, RelaxableGotLoadsListQuietly) {
  testsupport::scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "pic.c",
                                            "extern int shared;\nint get(void) { return shared; }\n",
                                            {"-fPIC"});
  ASSERT_FALSE(object.empty());
  auto r = run_program("ostrel", {"-r", object});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The type is padded to 16 columns and followed by two spaces, so this 12-letter name leaves six
  // before the symbol.
  EXPECT_NE(r.out.find("R_386_GOT32X      shared\n"), std::string::npos) << r.out;
}

TEST(OstrelElfListings, SharedObjectWithoutDynamicRelocations) {
  scratch_dir dir;
  // f uses nothing but its argument, so the library needs no dynamic relocations. Unlike an object
  // file, which fails with status 1, it is still dynamic: the run succeeds and prints "(none)" in
  // place of the column heading.
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "n.c",
                                            "int f(int a) { return a + 1; }\n", {"-fPIC"});
  std::string lib = testsupport::link_elf(dir, "libn.so", {"-shared", object});
  ASSERT_FALSE(lib.empty());
  auto r = run_program("ostrel", {"-R", lib});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\n" + lib + ":     file format elf32-i386\n\nDYNAMIC RELOCATION RECORDS (none)\n\n");
}
