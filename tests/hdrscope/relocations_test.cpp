// The relocation display: sections of clang objects of several machines,
// byte-built tables with every inline text, and the tables the dynamic
// section describes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf_view.h"
#include "elf_writer.h"
#include "quarrix/hdrscope/elf_names.h"
#include "support/test_support.h"

namespace {

using hdrscope_test::build_elf;
using hdrscope_test::elf_spec;
using hdrscope_test::elf_view;
using hdrscope_test::pack;
using hdrscope_test::read_view;
using hdrscope_test::reloc_bytes;
using hdrscope_test::reloc_info;
using hdrscope_test::symbol_bytes;
using hdrscope_test::text;
using hdrscope_test::view_section;
using hdrscope_test::writer_section;
using testsupport::run;
using testsupport::run_program;
using testsupport::run_result;
using testsupport::scratch_dir;
using ull = unsigned long long;

// The single call to an undefined function gives one relocation in the code, against ext with
// value 0. Adding 1 to the result keeps the call from becoming a tail jump.
const char *const call_source = "extern int ext(int);\nint f(int x) { return ext(x) + 1; }\n";

// Writes the source under the given name, whose extension tells clang the language, and compiles
// it to that name plus ".o". A failed compile is recorded without ending the test, and the empty
// path returned then makes the later checks fail too. Two builds with one name in the same
// directory overwrite each other.
std::string build(const scratch_dir &dir, const std::string &triple, const std::string &name,
                  const std::string &source, const std::vector<std::string> &flags = {"-O1"}) {
  std::string src = dir.write(name, source);
  std::string out = dir.file(name + ".o");
  // The integrated assembler spares the test an external assembler for each target. The flags of
  // the caller come last on the command line.
  std::vector<std::string> argv{"clang", "--target=" + triple, "-c", "-fintegrated-as", "-o", out, src};
  argv.insert(argv.end(), flags.begin(), flags.end());
  run_result r = run(argv);
  if (r.status != 0) {
    ADD_FAILURE() << "clang --target=" << triple << " failed:\n" << r.err;
    return "";
  }
  return out;
}

// The arguments are taken by value so that the program name and output path can be put in front of
// them. Unlike build, this returns the path even when the link failed.
std::string lld(const scratch_dir &dir, const std::string &out, std::vector<std::string> args) {
  std::string path = dir.file(out);
  args.insert(args.begin(), {"ld.lld", "-o", path});
  run_result r = run(args);
  if (r.status != 0) ADD_FAILURE() << "ld.lld failed:\n" << r.err;
  return path;
}

run_result show(const std::vector<std::string> &args) { return run_program("hdrscope", args); }

std::string write_bytes(const scratch_dir &dir, const std::string &name, const std::string &bytes) {
  return dir.write(name, bytes);
}

// The offset and info columns are compared with values read from the object itself, so a different
// code layout from another clang does not break the test. The type, symbol and addend are fixed by
// the source.
TEST(Relocations, X86_64ObjectLinesComeFromTheFile) {
  scratch_dir dir;
  std::string object = build(dir, "x86_64-linux", "call.c", call_source);
  elf_view v = read_view(object);
  const view_section *text_relocs = v.section(".rela.text");
  const view_section *frame_relocs = v.section(".rela.eh_frame");
  ASSERT_NE(text_relocs, nullptr);
  ASSERT_NE(frame_relocs, nullptr);
  run_result r = show({"-r", object});
  ASSERT_EQ(r.status, 0) << r.err;

  // A 64-bit RELA entry is offset, info and addend of eight bytes each, so the info is read 8
  // bytes in.
  std::uint64_t offset = v.number(text_relocs->offset, 8);
  std::uint64_t info = v.number(text_relocs->offset + 8, 8);
  std::string expected = text("\nRelocation section '.rela.text' at offset 0x%llx contains 1 entries:\n",
                              static_cast<ull>(text_relocs->offset));
  expected += "  Offset          Info           Type           Sym. Value    Sym. Name + Addend\n";
  // The narrow display gives the offset and info 12 digits each, while the symbol value keeps its
  // 16.
  expected += text("%12.12llx  %12.12llx R_X86_64_PLT32    0000000000000000 ext - 4\n", static_cast<ull>(offset),
                   static_cast<ull>(info));
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(text("\nRelocation section '.rela.eh_frame' at offset 0x%llx contains 1 entries:\n",
                            static_cast<ull>(frame_relocs->offset))),
            std::string::npos);
  // The unwind data refers to the function through the section symbol of .text, which is shown by
  // the name of its section.
  EXPECT_NE(r.out.find(" .text + 0\n"), std::string::npos) << r.out;
}

// The heading depends on three things: the class of the file, REL or RELA, and -W. REL tables have
// no addend column, so i386 lines end after the symbol, while PowerPC shows the addend even when
// it is zero. The spacing in the expected strings is part of the test.
TEST(Relocations, HeadersByClassFormAndWidth) {
  scratch_dir dir;
  std::string i386 = build(dir, "i686-linux", "call.c", call_source);
  run_result narrow = show({"-r", i386});
  EXPECT_NE(narrow.out.find("\n Offset     Info    Type            Sym.Value  Sym. Name\n"), std::string::npos);
  EXPECT_NE(narrow.out.find(" R_386_PLT32       00000000   ext\n"), std::string::npos) << narrow.out;
  run_result wide = show({"-r", "-W", i386});
  EXPECT_NE(wide.out.find("\n Offset     Info    Type                Sym. Value  Symbol's Name\n"), std::string::npos);
  EXPECT_NE(wide.out.find(" R_386_PLT32            00000000   ext\n"), std::string::npos) << wide.out;

  std::string x64 = build(dir, "x86_64-linux", "call64.c", call_source);
  run_result wide64 = show({"-r", "-W", x64});
  EXPECT_NE(wide64.out.find("\n    Offset             Info             Type               Symbol's Value  "
                            "Symbol's Name + Addend\n"),
            std::string::npos);
  EXPECT_NE(wide64.out.find(" R_X86_64_PLT32         0000000000000000 ext - 4\n"), std::string::npos) << wide64.out;

  std::string ppc = build(dir, "powerpc-linux", "callppc.c", call_source);
  run_result rela32 = show({"-r", ppc});
  EXPECT_NE(rela32.out.find("\n Offset     Info    Type            Sym.Value  Sym. Name + Addend\n"), std::string::npos)
      << rela32.out;
  EXPECT_NE(rela32.out.find(" R_PPC_PLTREL24    00000000   ext + 0\n"), std::string::npos) << rela32.out;
}

// The names serve twice: as operands of the .reloc directive and as the text expected back in the
// display.
struct named_case {
  const char *triple;
  std::vector<const char *> names;
};

TEST(Relocations, AssembledTypesShowTheirNames) {
  const named_case cases[] = {
      {"i686-linux", {"R_386_32", "R_386_PC32", "R_386_GOTOFF", "R_386_TLS_LE"}},
      {"x86_64-linux", {"R_X86_64_64", "R_X86_64_32S", "R_X86_64_GOTPCREL", "R_X86_64_TPOFF32"}},
      {"armv7-linux-gnueabi", {"R_ARM_NONE", "R_ARM_ABS32", "R_ARM_PREL31", "R_ARM_TARGET1"}},
      {"powerpc-linux", {"R_PPC_ADDR32", "R_PPC_ADDR16_HA", "R_PPC_REL24"}},
      {"mips-linux", {"R_MIPS_NONE", "R_MIPS_32", "R_MIPS_JALR"}},
      {"sparc-linux", {"R_SPARC_32", "R_SPARC_HI22", "R_SPARC_LO10", "R_SPARC_WDISP30"}},
  };
  scratch_dir dir;
  for (const named_case &c : cases) {
    // The 64 zero bytes give the relocations something to apply to. They are placed four bytes
    // apart, so there is room for 16 names in a case before the padding has to grow.
    std::string source = ".text\n.zero 64\n";
    for (std::size_t i = 0; i < c.names.size(); i++) source += text(".reloc %u, %s, foo\n", unsigned(i * 4), c.names[i]);
    std::string object = build(dir, c.triple, std::string(c.triple) + ".s", source, {});
    run_result r = show({"-r", object});
    for (const char *name : c.names) {
      // The blanks on both sides make this a whole-word match, so R_386_32 is not satisfied by a
      // longer name that starts the same way.
      EXPECT_NE(r.out.find(std::string(" ") + name + " "), std::string::npos) << c.triple << " " << name << "\n" << r.out;
    }
  }
}

// A 64-bit MIPS entry packs three types into one info word, and the display spreads them over
// three lines. The test splits the output into lines so that it can check the two lines after each
// relocation.
TEST(Relocations, Mips64ShowsTheSecondAndThirdTypes) {
  scratch_dir dir;
  std::string object = build(dir, "mips64el-linux-gnuabi64", "call.c", call_source);
  run_result r = show({"-r", object});
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> lines;
  // The search result is replaced by the end of the text when the last line has no newline, so
  // next + 1 ends the loop instead of wrapping around.
  for (std::size_t at = 0, next; at < r.out.size(); at = next + 1) {
    next = r.out.find('\n', at);
    if (next == std::string::npos) next = r.out.size();
    lines.push_back(r.out.substr(at, next - at));
  }
  int relocations = 0;
  for (std::size_t i = 0; i < lines.size(); i++) {
    // Selects the main relocation lines by layout: 12 digits of offset, two blanks, 12 digits of
    // info and one blank put the type name at column 27. The length test comes first because
    // column 12 is read directly.
    if (lines[i].size() < 14 || lines[i][0] == ' ' || lines[i][12] != ' ' || lines[i].find("R_MIPS_") != 27) continue;
    relocations++;
    // Stops the test before the two following lines are read past the end of the vector.
    ASSERT_LT(i + 2, lines.size());
    // Searching backwards from position 0 can match just at the start of the line, which makes
    // this a prefix test.
    EXPECT_EQ(lines[i + 1].rfind("                    Type2: R_MIPS_", 0), 0u) << lines[i + 1];
    EXPECT_EQ(lines[i + 2].rfind("                    Type3: R_MIPS_", 0), 0u) << lines[i + 2];
  }
  // Without a minimum count, a change of layout that the filter no longer recognises would pass
  // with nothing checked.
  EXPECT_GT(relocations, 2) << r.out;
  EXPECT_NE(r.out.find("                    Type2: R_MIPS_SUB       \n"), std::string::npos) << r.out;
}

// A relocatable x86-64 object with one RELA section against a symbol table
// that holds every kind of symbol the display names differently.
elf_spec crafted_x86_64() {
  elf_spec spec;
  // Offset 1 is ext and offset 5 is resolver; the symbols below use these numbers. The length of
  // 14 is given because of the embedded NULs.
  std::string strings = std::string("\0ext\0resolver\0", 14);
  std::string symbols = symbol_bytes(spec, 0, 0, 0, 0);
  symbols += symbol_bytes(spec, 1, 0x10, 0x12, 1);      // 1 ext
  symbols += symbol_bytes(spec, 0, 0, 3, 1);            // 2 .text
  symbols += symbol_bytes(spec, 0, 0, 3, 0xfff1);       // 3 ABS
  symbols += symbol_bytes(spec, 0, 0, 3, 0xfff2);       // 4 COMMON
  // The section indexes from 0xff00 up are reserved and name no real section. The display knows
  // some of them by name, such as ABS for 0xfff1, and shows this one as a number.
  symbols += symbol_bytes(spec, 0, 0, 3, 0xff10);       // 5 reserved
  symbols += symbol_bytes(spec, 0, 0x20, 0, 1);         // 6 no name
  // The string table is 14 bytes long, so 999 cannot be a name; the display must report the index
  // and not read there.
  symbols += symbol_bytes(spec, 999, 0x30, 0x11, 1);    // 7 name past the table
  symbols += symbol_bytes(spec, 5, 0x40, 0x1a, 1);      // 8 indirect function
  symbols += symbol_bytes(spec, 0, 0, 3, 0xff02);       // 9 large common
  std::string relocs;
  // The offsets go up by 8, so each expected line starts with a prefix of its own. Twelve entries
  // end at 0x60, which is the size given to .text below.
  relocs += reloc_bytes(spec, 0x00, reloc_info(spec, 1, 2), true, -8);
  relocs += reloc_bytes(spec, 0x08, reloc_info(spec, 0, 1), true, -8);
  relocs += reloc_bytes(spec, 0x10, reloc_info(spec, 2, 1), true, 0x10);
  relocs += reloc_bytes(spec, 0x18, reloc_info(spec, 3, 1), true, 0);
  relocs += reloc_bytes(spec, 0x20, reloc_info(spec, 4, 1), true, 0);
  relocs += reloc_bytes(spec, 0x28, reloc_info(spec, 5, 1), true, 0);
  relocs += reloc_bytes(spec, 0x30, reloc_info(spec, 6, 1), true, 0);
  relocs += reloc_bytes(spec, 0x38, reloc_info(spec, 7, 1), true, 0);
  relocs += reloc_bytes(spec, 0x40, reloc_info(spec, 8, 1), true, 0);
  // The symbol table has entries 0 to 9, so index 50 is out of range.
  relocs += reloc_bytes(spec, 0x48, reloc_info(spec, 50, 1), true, 0);
  // Type 200 has no name for x86-64 and is shown as its hex value c8, with the symbol still
  // resolved.
  relocs += reloc_bytes(spec, 0x50, reloc_info(spec, 1, 200), true, 4);
  relocs += reloc_bytes(spec, 0x58, reloc_info(spec, 9, 1), true, 0);
  // The positional fields are name, type, flags, address, link, info, alignment, entry size and
  // data. Links and infos count sections from 1: .rela.text links to 2, the symbols, and applies
  // to 1, the code.
  spec.sections = {
      {".text", 1, 6, 0, 0, 0, 16, 0, std::string(0x60, '\0')},
      {".symtab", 2, 0, 0, 3, 1, 8, 24, symbols},
      {".strtab", 3, 0, 0, 0, 0, 1, 0, strings},
      {".rela.text", 4, 0x40, 0, 2, 1, 8, 24, relocs},
  };
  return spec;
}

TEST(Relocations, InlineTextsOfSymbolsAndTypes) {
  scratch_dir dir;
  elf_spec spec = crafted_x86_64();
  std::string path = write_bytes(dir, "crafted.o", build_elf(spec));
  run_result r = show({"-r", path});
  ASSERT_EQ(r.status, 0) << r.err;
  // The info column holds the symbol above a 32-bit type, so symbol 1 with type 2 reads
  // 000100000002. Addends are in hex with the sign split off: 0x10 appears as "+ 10" and -8 as "-
  // 8". Symbol 0 means no symbol, so that line carries a bare addend, and the indirect function
  // shows its name with parentheses in place of a value.
  const char *const expected[] = {
      "000000000000  000100000002 R_X86_64_PC32     0000000000000010 ext - 8\n",
      "000000000008  000000000001 R_X86_64_64                          -8\n",
      "000000000010  000200000001 R_X86_64_64       0000000000000000 .text + 10\n",
      "000000000018  000300000001 R_X86_64_64       0000000000000000 ABS + 0\n",
      "000000000020  000400000001 R_X86_64_64       0000000000000000 COMMON + 0\n",
      "000000000028  000500000001 R_X86_64_64       0000000000000000 <section 0xffffff10> + 0\n",
      "000000000030  000600000001 R_X86_64_64       0000000000000020 <null> + 0\n",
      "000000000038  000700000001 R_X86_64_64       0000000000000030 <corrupt string table index: 999> + 0\n",
      "000000000040  000800000001 R_X86_64_64       resolver()       resolver + 0\n",
      "000000000048  003200000001 R_X86_64_64       bad symbol index: 00000032\n",
      "000000000050  0001000000c8 unrecognized: c8      0000000000000010 ext + 4\n",
      "000000000058  000900000001 R_X86_64_64       0000000000000000 LARGE_COMMON + 0\n",
  };
  for (const char *line : expected) EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
}

TEST(Relocations, SymbolTableWithoutStringsAndUnlinkedSections) {
  scratch_dir dir;
  elf_spec spec = crafted_x86_64();
  // The vector counts from 0 while section numbers count from 1, so element 1 is section 2,
  // .symtab, and element 3 below is .rela.text.
  spec.sections[1].link = 0;  // the symbols have no string table
  // The copy goes at the end of the list, which leaves the section numbers used by the other links
  // and infos as they were.
  writer_section unlinked = spec.sections[3];
  unlinked.name = ".rela.data";
  unlinked.link = 0;
  spec.sections.push_back(unlinked);
  run_result r = show({"-r", write_bytes(dir, "nostrings.o", build_elf(spec))});
  // With no strings to look in, the name offset itself, 1 for ext, is shown in place of the name.
  EXPECT_NE(r.out.find(" 0000000000000010 <string table index:   1> - 8\n"), std::string::npos) << r.out;
  // Without symbols every symbol index is out of range, but nameless ones
  // keep their addend.
  std::size_t second = r.out.find("'.rela.data'");
  // The second heading limits the searches below to the unlinked section, as the nameless line
  // also appears in the first one.
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(r.out.find("000000000000  000100000002 R_X86_64_PC32     bad symbol index: 00000001\n", second),
            std::string::npos);
  EXPECT_NE(r.out.find("000000000008  000000000001 R_X86_64_64                          -8\n", second),
            std::string::npos);
}

// The relocation section links to section 2, which holds strings and not symbols. The heading
// still counts one entry from the sizes, 8 bytes over 8, but no entry is listed and the closing
// message says there are none. Comparing the full output proves that nothing else is printed.
TEST(Relocations, RelSectionLinkedToStringsPrintsOnlyItsHeading) {
  scratch_dir dir;
  elf_spec spec;
  spec.is64 = false;
  spec.machine = 3;
  spec.sections = {
      {".text", 1, 6, 0, 0, 0, 4, 0, std::string(8, '\0')},
      {".strtab", 3, 0, 0, 0, 0, 1, 0, std::string("\0x\0", 3)},
      {".rel.text", 9, 0x40, 0, 2, 1, 4, 8, reloc_bytes(spec, 0, reloc_info(spec, 1, 1), false)},
  };
  std::string bytes = build_elf(spec);
  std::uint64_t offset = hdrscope_test::written_section_offset(spec, 3);
  run_result r = show({"-r", write_bytes(dir, "tostrings.o", bytes)});
  EXPECT_EQ(r.out, text("\nRelocation section '.rel.text' at offset 0x%llx contains 1 entries:\n"
                        "\nThere are no relocations in this file.\n",
                        static_cast<ull>(offset)));
}

TEST(Relocations, NoRelocationSections) {
  scratch_dir dir;
  // An initialised integer refers to no symbol, and unwind tables, which would bring relocations
  // of their own, are switched off.
  std::string object = build(dir, "x86_64-linux", "plain.c", "int value = 3;\n", {"-O1", "-fno-asynchronous-unwind-tables"});
  EXPECT_EQ(show({"-r", object}).out, "\nThere are no relocations in this file.\n");
}

// Each type in named must appear with that name and each in unnamed as unrecognized. The table is
// built with symbol 0 throughout, so no symbol table is needed.
struct machine_names_case {
  std::vector<std::uint16_t> machines;  // each gets the same list
  bool is64, big;
  std::vector<std::pair<std::uint64_t, const char *>> named;  // type, name
  std::vector<std::uint64_t> unnamed;
};

TEST(Relocations, NameListsOfFiveMoreProcessors) {
  // The unnamed numbers lie in gaps of a list or just past its end: 1033 follows the last AArch64
  // name checked, 1032, and 66 follows 65 for machine 22. Where two machine numbers are given,
  // both must lead to the same names.
  const machine_names_case cases[] = {
      {{183}, true, false,
       {{0, "R_AARCH64_NONE"}, {1, "R_AARCH64_P32_ABS32"}, {188, "R_AARCH64_P32_IRELATIVE"},
        {257, "R_AARCH64_ABS64"}, {283, "R_AARCH64_CALL26"}, {311, "R_AARCH64_ADR_GOT_PAGE"},
        {1024, "R_AARCH64_COPY"}, {1032, "R_AARCH64_IRELATIVE"}},
       {30, 200, 256, 281, 1033}},
      {{21}, true, true,
       {{0, "R_PPC64_NONE"}, {1, "R_PPC64_ADDR32"}, {38, "R_PPC64_ADDR64"}, {110, "R_PPC64_ADDR16_HIGH"},
        {252, "R_PPC64_REL16_HA"}},
       {18, 30, 253}},
      {{22, 41872}, true, true,
       {{1, "R_390_8"}, {20, "R_390_PLT32DBL"}, {40, "R_390_TLS_GD32"}, {65, "R_390_PLT24DBL"}}, {66}},
      {{4}, false, true,
       {{1, "R_68K_32"}, {20, "R_68K_GLOB_DAT"}, {23, "R_68K_WOX_VTINHERIT"}, {42, "R_68K_TLS_TPREL32"}}, {43}},
      {{83, 4183}, false, false, {{1, "R_AVR_32"}, {20, "R_AVR_6"}, {35, "R_AVR_PORT5"}}, {36, 255}},
  };
  scratch_dir dir;
  for (const machine_names_case &c : cases) {
    for (std::uint16_t machine : c.machines) {
      elf_spec spec;
      spec.machine = machine;
      spec.is64 = c.is64;
      spec.big = c.big;
      std::string table;
      std::vector<std::string> expected;
      std::uint64_t offset = 0;
      // Adds one entry to the table together with the text it should produce, so the two cannot
      // drift apart. It reads the class and byte order from spec, which therefore has to be filled
      // in first. With symbol 0 the info equals the type: 257 is expected as 0000000000000101 in a
      // 64-bit object.
      auto add = [&](std::uint64_t type, const std::string &shown) {
        std::uint64_t info = reloc_info(spec, 0, type);
        table += reloc_bytes(spec, offset, info, true);
        offset += 4;
        expected.push_back((c.is64 ? text("%16.16llx ", ull(info)) : text("%8.8llx ", ull(info))) + shown);
      };
      // The wide type column is 22 characters, padded or cut. R_AARCH64_P32_IRELATIVE has 23, so
      // its last letter is missing from the expected text.
      for (const auto &[type, name] : c.named) add(type, text("%-22.22s", name));
      for (std::uint64_t type : c.unnamed) add(type, text("unrecognized: %-7llx", ull(type)));
      // This must come after the calls of add: by now offset is four times the number of entries,
      // which makes .text just large enough to contain the relocated places.
      spec.sections = {
          {".text", 1, 6, 0, 0, 0, 4, 0, std::string(offset, '\0')},
          {".rela.text", 4, 0x40, 0, 0, 1, 8, c.is64 ? 24u : 12u, table},
      };
      std::string object = write_bytes(dir, text("m%u.o", unsigned(machine)), build_elf(spec));
      run_result r = show({"-r", "-W", object});
      EXPECT_EQ(r.status, 0) << machine;
      for (const std::string &line : expected)
        EXPECT_NE(r.out.find(line), std::string::npos) << machine << ": " << line << "\n" << r.out;
    }
  }
}

// Three machines with a display rule of their own, each on a small crafted object with its own
// spec, as the class, machine and byte order shape the bytes of the tables.
TEST(Relocations, VendorAndMachineSpecificTexts) {
  scratch_dir dir;
  // i386 vendor type 250.
  elf_spec i386;
  i386.is64 = false;
  i386.machine = 3;
  std::string i386_symbols = symbol_bytes(i386, 0, 0, 0, 0) + symbol_bytes(i386, 1, 0x8, 0x12, 1);
  i386.sections = {
      {".text", 1, 6, 0, 0, 0, 4, 0, std::string(16, '\0')},
      {".symtab", 2, 0, 0, 3, 1, 4, 16, i386_symbols},
      {".strtab", 3, 0, 0, 0, 0, 1, 0, std::string("\0g\0", 3)},
      {".rel.text", 9, 0x40, 0, 2, 1, 4, 8,
       reloc_bytes(i386, 4, reloc_info(i386, 1, 250), false) + reloc_bytes(i386, 8, reloc_info(i386, 1, 251), false)},
  };
  run_result r = show({"-r", write_bytes(dir, "vendor.o", build_elf(i386))});
  // Symbol 1 with type 250 gives the 32-bit info 0x1fa, with the type in the low 8 bits. The
  // narrow column holds 17 characters and cuts the name; the wide runs below show it in full.
  EXPECT_NE(r.out.find("00000004  000001fa R_386_WOX_VTINHER 00000008   g\n"), std::string::npos) << r.out;
  run_result wide = show({"-r", "-W", dir.file("vendor.o")});
  EXPECT_NE(wide.out.find("00000004  000001fa R_386_WOX_VTINHERIT    00000008   g\n"), std::string::npos) << wide.out;
  EXPECT_NE(wide.out.find("00000008  000001fb R_386_WOX_VTENTRY      00000008   g\n"), std::string::npos);

  // Alpha LITUSE names its addend.
  elf_spec alpha;
  // Both entries use type 5 without a symbol and differ in the addend: 3 has a name and is shown
  // as (JSR), while 9 has none and is reported as unknown.
  alpha.machine = 36902;
  alpha.sections = {
      {".text", 1, 6, 0, 0, 0, 4, 0, std::string(16, '\0')},
      {".rela.text", 4, 0x40, 0, 0, 1, 8, 24,
       reloc_bytes(alpha, 0, reloc_info(alpha, 0, 5), true, 3) + reloc_bytes(alpha, 4, reloc_info(alpha, 0, 5), true, 9)},
  };
  r = show({"-r", write_bytes(dir, "alpha.o", build_elf(alpha))});
  EXPECT_NE(r.out.find("000000000000  000000000005 R_ALPHA_LITUSE    (JSR)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("000000000004  000000000005 R_ALPHA_LITUSE    <unknown addend: 9>\n"), std::string::npos);

  // SPARC V9 OLO10 carries a signed 24-bit datum beside its type.
  elf_spec sparc;
  // The info values are written out by hand because the datum shares the word with the type, which
  // reloc_info is not given a way to express. In 0xfffffe21 the low byte 0x21 is type 33 and the
  // 24 bits above it, 0xfffffe, are -2, hence fffffffffffffffe in the output. In 0x521 the datum
  // is 5.
  sparc.machine = 43;
  sparc.big = true;
  sparc.sections = {
      {".text", 1, 6, 0, 0, 0, 4, 0, std::string(16, '\0')},
      {".rela.text", 4, 0x40, 0, 0, 1, 8, 24,
       reloc_bytes(sparc, 0, 0xfffffe00 | 33, true, 0x10) + reloc_bytes(sparc, 4, (5 << 8) | 33, true, 0)},
  };
  r = show({"-r", write_bytes(dir, "sparc.o", build_elf(sparc))});
  EXPECT_NE(r.out.find("000000000000  0000fffffe21 R_SPARC_OLO10                        10 + fffffffffffffffe\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("000000000004  000000000521 R_SPARC_OLO10                        0 + 5\n"), std::string::npos);
}

// Each variant damages one header field of a valid object and starts again from the intact bytes,
// so the effects do not mix. A nonzero status is accepted as long as it is below 128, but no
// relocation line may be printed.
TEST(Relocations, HostileTablesReadNothingOutside) {
  scratch_dir dir;
  elf_spec spec = crafted_x86_64();
  std::string bytes = build_elf(spec);
  // The intact object is written out first because the view is needed to find where the section
  // headers lie in the bytes.
  elf_view v = read_view(write_bytes(dir, "base.o", bytes));
  std::uint64_t header = hdrscope_test::section_header_offset(v, v.section_index(".rela.text"));
  std::string past_end = bytes;
  // In a 64-bit section header the file offset is at byte 24 and the size at byte 32. The new
  // offset lies far beyond the end of this small file.
  hdrscope_test::patch(past_end, v, header + 24, 0x7ffffff0, 8);  // sh_offset
  run_result r = show({"-r", write_bytes(dir, "pastend.o", past_end)});
  EXPECT_LT(r.status, 128);
  EXPECT_NE(r.err.find("Unable to read in"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("R_X86_64"), std::string::npos);

  std::string huge = bytes;
  // Adding a size this close to the top of 64 bits to the offset of the section wraps around, so a
  // bounds check that adds the two would accept it.
  hdrscope_test::patch(huge, v, header + 32, 0xfffffffffffffff0ull, 8);  // sh_size
  r = show({"-r", write_bytes(dir, "huge.o", huge)});
  EXPECT_LT(r.status, 128);
  EXPECT_EQ(r.out.find("R_X86_64"), std::string::npos);

  // Here the relocation section itself is intact. With its symbols unreadable, its entries must
  // not be listed either.
  std::uint64_t symbols = hdrscope_test::section_header_offset(v, v.section_index(".symtab"));
  std::string bad_symbols = bytes;
  hdrscope_test::patch(bad_symbols, v, symbols + 24, 0x7ffffff0, 8);
  r = show({"-r", write_bytes(dir, "badsyms.o", bad_symbols)});
  EXPECT_LT(r.status, 128);
  EXPECT_EQ(r.out.find("R_X86_64"), std::string::npos);
}

// The dynamic tables of ld.lld shared objects with a PLT.
struct shared_case {
  // The form_header is the column heading that tells the two table forms apart: x86-64 uses RELA,
  // with an addend column, and i386 uses REL, without one.
  const char *triple;
  const char *emulation;
  const char *form_header;
};

TEST(Relocations, DynamicTablesOfSharedObjects) {
  const shared_case cases[] = {
      {"x86_64-linux", "elf_x86_64", "  Offset          Info           Type           Sym. Value    Sym. Name + Addend\n"},
      {"i686-linux", "elf_i386", " Offset     Info    Type            Sym.Value  Sym. Name\n"},
  };
  scratch_dir dir;
  for (const shared_case &c : cases) {
    // Position-independent code linked into a shared object sends the call to the undefined ext
    // through the PLT, which creates the table this test looks for.
    std::string object = build(dir, c.triple, std::string(c.triple) + ".c", call_source, {"-O1", "-fPIC"});
    std::string shared = lld(dir, std::string(c.triple) + ".so", {"-m", c.emulation, "-shared", object});
    elf_view v = read_view(shared);
    std::uint64_t jmprel = 0, pltrelsz = 0;
    for (const auto &e : v.dynamic()) {
      // Tag 23 is DT_JMPREL, the address of the PLT relocations, and tag 2 is DT_PLTRELSZ, their
      // size in bytes.
      if (e.tag == 23) jmprel = e.value;
      if (e.tag == 2) pltrelsz = e.value;
    }
    ASSERT_NE(pltrelsz, 0u) << c.triple;
    // The address from the dynamic section is expected as a file offset, which holds as long as
    // the linker places this table where address and offset are equal.
    std::string heading = text("\n'PLT' relocation section at offset 0x%llx contains %lld bytes:\n",
                               static_cast<ull>(jmprel), static_cast<long long>(pltrelsz));
    run_result r = show({"-D", "-r", shared});
    EXPECT_NE(r.out.find(heading + c.form_header), std::string::npos) << c.triple << "\n" << r.out;
    EXPECT_NE(r.out.find(" ext"), std::string::npos) << r.out;

    // Without DT_PLTREL the machine decides the form.
    std::string bytes = testsupport::read_file(shared);
    const view_section *dynamic = v.section(".dynamic");
    ASSERT_NE(dynamic, nullptr);
    int word = v.is64 ? 8 : 4;
    bool patched = false;
    // A dynamic entry is a tag and a value of one word each, so the step is 16 or 8 bytes. The
    // condition keeps the last entry read fully inside the section.
    for (std::uint64_t at = dynamic->offset; at + 2 * word <= dynamic->offset + dynamic->size; at += 2 * word) {
      if (v.number(at, word) == 20) {
        // Tag 20 is DT_PLTREL, which states whether the PLT table is REL or RELA. Overwriting the
        // tag with 21 hides it and leaves the number and position of the entries alone. The
        // display must then arrive at the same heading from the machine.
        hdrscope_test::patch(bytes, v, at, 21, word);
        patched = true;
      }
    }
    // Without this, a library that never had the tag would pass the check below without testing
    // the fallback.
    ASSERT_TRUE(patched);
    r = show({"-D", "-r", write_bytes(dir, std::string(c.triple) + "-nopltrel.so", bytes)});
    EXPECT_NE(r.out.find(heading + c.form_header), std::string::npos) << c.triple << "\n" << r.out;
  }

  // A static program that calls nothing outside has no dynamic relocations, so just the closing
  // message is expected.
  std::string plain = build(dir, "x86_64-linux", "start.c", "int _start(void) { return 0; }\n");
  std::string exe = lld(dir, "static", {"-static", plain});
  EXPECT_EQ(show({"-D", "-r", exe}).out, "\nThere are no dynamic relocations in this file.\n");
}

// An IA-64 OpenVMS image whose dynamic section points at its image
// relocations and fixups, which sit after the entries.
TEST(Relocations, OpenVmsImageRelocationsAndFixups) {
  elf_spec spec;
  spec.machine = 50;
  spec.osabi = 13;
  spec.type = 3;
  // This has to equal the number of entries below, because the positions that follow are computed
  // from it: strings at 16 * 16 = 256, fixups 8 bytes later at 264 and image relocations 32 bytes
  // after that at 296. They count from the start of the dynamic section, not of the file.
  const std::uint64_t entry_count = 16;
  const std::uint64_t strings_at = entry_count * 16;
  const std::string strings("\0LIBFOO\0", 8);
  const std::uint64_t fixups_at = strings_at + strings.size();
  const std::uint64_t relocs_at = fixups_at + 32;
  const std::uint64_t reloc_type = 0x21;
  // The order matters, as a count is given before the offset it belongs to. The first eight
  // entries and the relocs_at after them describe one good fixup and one good image relocation.
  // Then come a library name at 100, outside the 8 bytes of strings, an image relocation count too
  // large to multiply in 64 bits, and 1000 fixups that would need 32000 bytes.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries = {
      {0x60000041, strings_at}, {10, strings.size()}, {0x6000001d, 0xabc}, {1, 1},
      {0x60000025, 2},          {0x60000023, 1},      {0x60000049, fixups_at}, {0x6000001f, 1},
      {0x60000045, relocs_at},  {1, 100},             {0x60000049, fixups_at}, {0x6000001f, 0x1000000000000001ull},
      {0x60000045, relocs_at},  {0x60000023, 1000},   {0x60000049, fixups_at}, {0, 0},
  };
  std::string data;
  for (const auto &[tag, value] : entries) data += pack(false, {{tag, 8}, {value, 8}});
  data += strings;
  // One 32-byte fixup: offset, type, segment 3, an unused-looking zero, symbol vector index 7 and
  // data type 9. Its length is what relocs_at adds to fixups_at.
  data += pack(false, {{0x1122, 8}, {reloc_type, 4}, {3, 4}, {0, 8}, {7, 4}, {9, 4}});
  // One 40-byte image relocation: offset 0x2000, type, segment 1, addend 0x40, then symbol offset
  // 0x88 in segment 2. The type 0xfffff has no name, so the display has to fall back to the
  // number.
  data += pack(false, {{0x2000, 8}, {0xfffff, 4}, {1, 4}, {0x40, 8}, {0x88, 8}, {2, 4}, {0, 4}});
  spec.sections = {{".dynamic", 6, 3, 0x1000, 0, 0, 8, 16, data}};
  // A load segment and a dynamic segment cover the same section, so the table can be found through
  // the program headers and its address 0x1000 maps to file data.
  spec.segments = {{1, 4, ".dynamic", 0, 0x1000, 0, 0, 8}, {2, 4, ".dynamic", 0, 0x1000, 0, 0, 8}};
  scratch_dir dir;
  run_result r = show({"-D", "-r", dir.write("vms.exe", build_elf(spec))});
  ASSERT_LT(r.status, 128);
  // The expected name comes from the lookup of the program itself; this test is about the layout
  // of the line and not about the spelling of the name.
  const char *name = ia64_reloc_type_text(reloc_type);
  ASSERT_NE(name, nullptr);
  std::string fixups = "\nImage fixups for needed library #2: LIBFOO - ident: abc\n"
                       "Seg Offset           Type                             SymVec DataType\n";
  fixups += text("  3 0000000000001122 %-32s      7 0x00000009\n", name);
  std::string relocs = "\nImage relocs\nSeg Offset   Type                            Addend            Seg Sym Off\n";
  relocs += "  1 00002000 0x000fffff                      0x0000000000000040  2 00000088\n";
  // Joining the two texts also checks that the image relocations follow the fixups directly, with
  // nothing in between.
  EXPECT_NE(r.out.find(fixups + relocs), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nImage fixups for needed library #2: ??? - ident: abc\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("corrupt library name index of 0x64 found in dynamic entry"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("found in dynamic entry\n"), std::string::npos);
  // The overflowing and the too-long tables are refused, not read.
  EXPECT_EQ(r.out.find("Image relocs", r.out.find("Image relocs") + 1), std::string::npos);
  EXPECT_EQ(r.out.rfind("Image fixups"), r.out.find("Image fixups for needed library #2: ???"));
}

}  // namespace
