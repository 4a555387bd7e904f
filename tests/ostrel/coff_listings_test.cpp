// The COFF side of the listings: symbol lines of the COFF printer, COMDAT
// sections in -h, import libraries member by member, and linked EXE and
// DLL images.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ostrel_inputs.h"
#include "support/test_support.h"

namespace {

using namespace ostrel_inputs;
using testsupport::run_program;
using testsupport::scratch_dir;

// The part of the heading both layouts share. With -w the word Flags follows on the same line;
// without it the flags go on a line of their own below each section.
const std::string wide_heading =
    "Idx Name          Size      VMA               LMA               File off  Algn";

// The line feed in front gives the empty line before each object's heading, so inside an archive
// the headings can be joined to the text before them as they are.
std::string format_line(const std::string &name, const std::string &format) {
  return "\n" + name + ":     file format " + format + "\n";
}

// Checks the heading and hands back what follows, so that a test compares just its own listing.
// Output shorter than the heading gives an empty string, because substr would throw on a start
// past the end.
std::string body(const std::string &out, const std::string &file, const std::string &format) {
  std::string head = format_line(file, format) + "\n";
  EXPECT_EQ(out.compare(0, head.size(), head), 0) << out;
  return out.size() >= head.size() ? out.substr(head.size()) : "";
}

// A COMDAT code section whose symbol is named after the text behind the
// "$", with a file symbol, a function before the COMDAT one, an undefined
// function and a mangled one.
coff_object comdat_object() {
  coff_object o;
  // Code, COMDAT, 4-byte alignment, execute, read.
  o.sections = {{".text$fn", 0x60301020, std::string(16, '\xc3')}};
  // Auxiliary records take up entry numbers too: .file is 0 and 1, .text$fn is 2 and 3, _bar is 4,
  // _fn is 5, _ext is 6 and __Z3fooi is 7. The expected listings depend on these numbers, so a
  // symbol added or moved here changes them.
  o.symbols = {
      coff_symbol(".file", 0, -2, 0, 103, 1), coff_file_aux("t.c"),
      coff_symbol(".text$fn", 0, 1, 0, 3, 1), coff_section_aux(16, 0, 2),
      coff_symbol("_bar", 4, 1, 0x20, 2),     coff_symbol("_fn", 0, 1, 0x20, 2),
      coff_symbol("_ext", 0, 0, 0x20, 2),     coff_symbol("__Z3fooi", 8, 1, 0x20, 2),
  };
  return o;
}

TEST(OstrelCoffListings, ComdatSectionLine) {
  scratch_dir dir;
  std::string file = dir.write("c.obj", comdat_object().bytes());
  auto r = run_program("ostrel", {"-h", file});
  EXPECT_EQ(r.status, 0) << r.err;
  // The size 0x10 is the 16 bytes of code, and the file offset 0x3c is the 20-byte file header
  // plus one 40-byte section header. The COMDAT symbol is _fn, entry 5, although _bar comes
  // earlier in the same section.
  EXPECT_EQ(body(r.out, file, "pe-i386"),
            "Sections:\n" + wide_heading + "\n"
            "  0 .text$fn      00000010  00000000  00000000  0000003c  2**2\n"
            "                  CONTENTS, ALLOC, LOAD, READONLY, CODE, LINK_ONCE_DISCARD (COMDAT _fn 5)\n");

  r = run_program("ostrel", {"-h", "-w", file});
  EXPECT_EQ(body(r.out, file, "pe-i386"),
            "Sections:\n" + wide_heading + "  Flags\n"
            "  0 .text$fn      00000010  00000000  00000000  0000003c  2**2  "
            "CONTENTS, ALLOC, LOAD, READONLY, CODE, LINK_ONCE_DISCARD (COMDAT _fn 5)\n");
}

TEST(OstrelCoffListings, ComdatOfAClangInlineFunction) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::mingw_i386, "inl.cpp",
                                            "inline int square(int x) { return x * x; }\n"
                                            "int use(int a) { return square(a); }\n");
  ASSERT_FALSE(object.empty());
  auto r = run_program("ostrel", {"-h", "-w", object});
  EXPECT_EQ(r.status, 0) << r.err;
  // The COMDAT symbol's entry number, from the object's own symbol table.
  std::string bytes = testsupport::read_file(object);
  // Reads a little-endian number of up to 4 bytes from its highest byte down: 34 12 gives 0x12,
  // then 0x1234. The checked at() throws on an offset past the end of the file.
  auto le = [&](size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(bytes.at(at + i));
    return v;
  };
  // An object begins with the COFF file header, which holds the symbol table's offset at 8 and the
  // number of entries, auxiliary ones included, at 12.
  uint32_t table = le(8, 4), count = le(12, 4);
  long index = -1;
  for (uint32_t i = 0; i < count && index < 0; i++) {
    size_t at = table + 18 * i;
    // Four zero bytes in the name field mean a long name, whose offset follows and counts from the
    // start of the string table, right behind the last 18-byte entry. The name sought has 11
    // characters, so it cannot sit in the 8-byte field.
    if (le(at, 4) == 0 &&
        std::strcmp(bytes.c_str() + table + 18 * count + le(at + 4, 4), "__Z6squarei") == 0)
      index = i;
    // Byte 17 counts the auxiliary records after this symbol. They are stepped over so that their
    // bytes are not taken for a name, while the index still counts them.
    i += static_cast<uint8_t>(bytes[at + 17]);
  }
  ASSERT_GE(index, 0);
  // The index comes from the file because the compiler decides the order of the symbols. The
  // closing parenthesis and line feed keep a longer number from matching.
  EXPECT_NE(r.out.find(", LINK_ONCE_DISCARD (COMDAT __Z6squarei " + std::to_string(index) + ")\n"),
            std::string::npos)
      << r.out;
}

TEST(OstrelCoffListings, SymbolLinesOfTheCoffPrinter) {
  scratch_dir dir;
  std::string file = dir.write("c.obj", comdat_object().bytes());
  // One string per symbol, so the filtered listing below can reuse one. The numbers in brackets
  // jump from 0 to 2 and from 2 to 4 where an auxiliary record lies between.
  const std::string entries[] = {
      "[  0](sec -2)(fl 0x00)(ty   0)(scl 103) (nx 1) 0x00000000 t.c\nFile \n",
      "[  2](sec  1)(fl 0x00)(ty   0)(scl   3) (nx 1) 0x00000000 .text$fn\n"
      "AUX scnlen 0x10 nreloc 0 nlnno 0 checksum 0x0 assoc 0 comdat 2\n",
      "[  4](sec  1)(fl 0x00)(ty  20)(scl   2) (nx 0) 0x00000004 _bar\n",
      "[  5](sec  1)(fl 0x00)(ty  20)(scl   2) (nx 0) 0x00000000 _fn\n",
      "[  6](sec  0)(fl 0x00)(ty  20)(scl   2) (nx 0) 0x00000000 _ext\n",
      "[  7](sec  1)(fl 0x00)(ty  20)(scl   2) (nx 0) 0x00000008 __Z3fooi\n",
  };
  auto r = run_program("ostrel", {"-t", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(body(r.out, file, "pe-i386"), "SYMBOL TABLE:\n" + entries[0] + entries[1] + entries[2] +
                                              entries[3] + entries[4] + entries[5] + "\n\n");

  // -j keeps the section's own symbols; -C demangles, and drops the
  // leading underscore of names that do not demangle.
  r = run_program("ostrel", {"-t", "-C", "-j", ".text$fn", file});
  EXPECT_EQ(r.status, 0) << r.err;
  // The file symbol (section -2) and the undefined _ext (section 0) drop out, and the others keep
  // their numbers from the whole table. The line of .text$fn is the same as before, having no
  // underscore to lose.
  EXPECT_EQ(body(r.out, file, "pe-i386"),
            "SYMBOL TABLE:\n" + entries[1] +
                "[  4](sec  1)(fl 0x00)(ty  20)(scl   2) (nx 0) 0x00000004 bar\n"
                "[  5](sec  1)(fl 0x00)(ty  20)(scl   2) (nx 0) 0x00000000 fn\n"
                "[  7](sec  1)(fl 0x00)(ty  20)(scl   2) (nx 0) 0x00000008 foo(int)\n\n\n");
}

TEST(OstrelCoffListings, DynamicListingsOnACoffObject) {
  scratch_dir dir;
  std::string file = dir.write("c.obj", comdat_object().bytes());
  const std::string prog = testsupport::program("ostrel");
  auto r = run_program("ostrel", {"-T", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": " + file + ": not a dynamic object\n");
  // The empty table is still printed to standard output, although the run reports an error and
  // ends with status 1.
  EXPECT_EQ(body(r.out, file, "pe-i386"), "DYNAMIC SYMBOL TABLE:\nno symbols\n\n\n");
  r = run_program("ostrel", {"-R", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog + ": " + file + ": not a dynamic object\n" + prog + ": " + file +
                       ": Invalid operation\n");
}

// With -l each relocation set shows a function's name when it changes and
// the file and line when they change, from the COFF line numbers.
TEST(OstrelCoffListings, RelocationsWithLineNumbers) {
  scratch_dir dir;
  coff_section text{".text", 0x60000020, std::string(32, '\x90')};
  // Each relocation names entry 9, which is _ext once the auxiliary records are counted, and type
  // 6 is the dir32 of the listing. Offsets 4 and 6 lie in the same source line, to show that the
  // line is not repeated.
  text.relocs = coff_reloc(4, 9, 6) + coff_reloc(6, 9, 6) + coff_reloc(8, 9, 6) + coff_reloc(0x14, 9, 6);
  // _f from line 10 (its ".bf"), _g from line 20.
  text.lines = coff_line(2, 0) + coff_line(4, 2) + coff_line(8, 3) + coff_line(6, 0) +
               coff_line(0x14, 2);
  // A line record with number 0 starts a function and holds its symbol's entry number: 2 for _f
  // and 6 for _g. The records after it hold an address and a line counted from 1 at the function's
  // ".bf" line.
  coff_object o;
  o.sections = {text};
  o.symbols = {
      coff_symbol(".file", 0, -2, 0, 103, 1), coff_file_aux("a.c"),
      coff_symbol("_f", 0, 1, 0x20, 2, 1),    std::string(18, '\0'),
      coff_symbol(".bf", 0, 1, 0, 101, 1),    coff_block_aux(10),
      coff_symbol("_g", 0x10, 1, 0x20, 2),
      coff_symbol(".bf", 0x10, 1, 0, 101, 1), coff_block_aux(20),
      coff_symbol("_ext", 0, 0, 0x20, 2),
  };
  std::string file = dir.write("lines.obj", o.bytes());
  auto r = run_program("ostrel", {"-r", "-l", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(body(r.out, file, "pe-i386"),
            "RELOCATION RECORDS FOR [.text]:\n"
            "OFFSET   TYPE              VALUE \n"
            "_f():\n"
            "a.c:11\n"
            "00000004 dir32             _ext\n"
            "00000006 dir32             _ext\n"
            "a.c:12\n"
            "00000008 dir32             _ext\n"
            "_g():\n"
            "a.c:21\n"
            "00000014 dir32             _ext\n"
            "\n\n");
}

// Two short members, a function and a variable, in an archive written here.
TEST(OstrelCoffListings, ShortImportMembersOfAnArchive) {
  scratch_dir dir;
  std::string lib = dir.write(
      "imp.lib", archive({{"foo.dll/", import_member(0, 1, "_foo", "foo.dll", 5)},
                          {"foo.dll/", import_member(1, 2, "_bar", "foo.dll")}}));
  // The flag word is the sum of the two names below it, 0x8 for HAS_DEBUG and 0x10 for HAS_SYMS.
  const std::string file_header =
      "architecture: i386, flags 0x00000018:\nHAS_DEBUG, HAS_SYMS\nstart address 0x00000000\n\n";
  auto r = run_program("ostrel", {"-f", lib});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "In archive " + lib + ":\n" + format_line("foo.dll", "pei-i386") + file_header +
                       format_line("foo.dll", "pei-i386") + file_header);

  // A short member stores little more than the names, so the sections, symbols and relocations
  // shown here are built by the reader. .idata$6 holds the hint 5 as two bytes, then "_foo" and
  // zeros up to 8 bytes. The code is an indirect jump whose address, at offset 2, is relocated
  // against __imp__foo, followed by two one-byte fillers.
  const std::string code_member =
      format_line("foo.dll", "pei-i386") +
      "\n"
      "SYMBOL TABLE:\n"
      "[  0](sec  0)(fl 0x00)(ty   0)(scl   3) (nx 0) 0x00000000 .idata$4\n"
      "[  1](sec  1)(fl 0x00)(ty   0)(scl   3) (nx 0) 0x00000000 .idata$5\n"
      "[  2](sec  2)(fl 0x00)(ty   0)(scl   3) (nx 0) 0x00000000 .idata$6\n"
      "[  3](sec  3)(fl 0x00)(ty   0)(scl   3) (nx 0) 0x00000000 .text\n"
      "[  4](sec  1)(fl 0x00)(ty   0)(scl   2) (nx 0) 0x00000000 __imp__foo\n"
      "[  5](sec  3)(fl 0x00)(ty   0)(scl   2) (nx 0) 0x00000000 _foo\n"
      "[  6](sec  0)(fl 0x00)(ty   0)(scl   2) (nx 0) 0x00000000 __IMPORT_DESCRIPTOR_foo\n"
      "\n\n"
      "RELOCATION RECORDS FOR [.idata$4]:\n"
      "OFFSET   TYPE              VALUE \n"
      "00000000 rva32             .idata$6\n\n\n"
      "RELOCATION RECORDS FOR [.idata$5]:\n"
      "OFFSET   TYPE              VALUE \n"
      "00000000 rva32             .idata$6\n\n\n"
      "RELOCATION RECORDS FOR [.text]:\n"
      "OFFSET   TYPE              VALUE \n"
      "00000002 dir32             __imp__foo\n\n\n"
      "Contents of section .idata$4:\n"
      " 0000 00000000                             ....            \n"
      "Contents of section .idata$5:\n"
      " 0000 00000000                             ....            \n"
      "Contents of section .idata$6:\n"
      " 0000 05005f66 6f6f0000                    .._foo..        \n"
      "Contents of section .text:\n"
      " 0000 ff250000 00009090                    .%......        \n";
  r = run_program("ostrel", {"-t", "-r", "-s", lib});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_GE(r.out.size(), code_member.size());
  EXPECT_EQ(r.out.substr(0, ("In archive " + lib + ":\n").size() + code_member.size()),
            "In archive " + lib + ":\n" + code_member);
  // The second member has hint 0, and its name is stored as "bar", without the underscore of its
  // symbol. A function's code section is not expected here, so this one part is searched for.
  EXPECT_NE(r.out.find("Contents of section .idata$6:\n"
                       " 0000 00006261 72000000                    ..bar...        \n"),
            std::string::npos);
}

// The import library the linker writes beside a DLL: full objects first,
// then one short member per export.
TEST(OstrelCoffListings, LinkerImportLibraryMemberByMember) {
  scratch_dir dir;
  std::string object = testsupport::compile(
      dir, testsupport::target::mingw_i386, "dll.c",
      "__declspec(dllexport) int counter = 5;\n"
      "__declspec(dllexport) int next(void) { return ++counter; }\n");
  std::string lib = dir.file("hello.lib");
  std::string dll = testsupport::link_pe(
      dir, "hello.dll", {"-lldmingw", "/dll", "/noentry", "/nodefaultlib", "/implib:" + lib, object});
  ASSERT_FALSE(dll.empty());
  auto r = run_program("ostrel", {"-f", lib});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.rfind("In archive " + lib + ":\n", 0), 0u) << r.out;
  std::vector<std::string> formats;
  // Collects the text between each marker and the end of its line. The search goes on one past the
  // last match, or it would find the same one for ever.
  for (size_t at = r.out.find(":     file format "); at != std::string::npos;
       at = r.out.find(":     file format ", at + 1)) {
    size_t start = at + std::strlen(":     file format ");
    formats.push_back(r.out.substr(start, r.out.find('\n', start) - start));
  }
  // The three pe-i386 entries are the full objects; the two pei-i386 ones are the short members
  // for counter and next.
  EXPECT_EQ(formats, (std::vector<std::string>{"pe-i386", "pe-i386", "pe-i386", "pei-i386", "pei-i386"}));
  // The first heading starts with its own line feed, directly after the one that ends the "In
  // archive" line, hence the + 1.
  EXPECT_EQ(r.out.find("\nhello.dll:     file format "), r.out.find('\n') + 1);
}

// A section size the file cannot hold is refused before anything is
// allocated for it; the next section is still shown.
TEST(OstrelCoffListings, ContentsLargerThanTheFileAreNotRead) {
  scratch_dir dir;
  coff_object o;
  o.sections = {{".big", 0xc0000040, std::string(4, '\x11')},
                {".small", 0xc0000040, std::string(4, '\x22')}};
  std::string bytes = o.bytes();
  // SizeOfRawData of the first section header.
  const uint32_t huge = 0x7ffffff0;
  // The section header follows the 20-byte file header and keeps this field at offset 16, so bytes
  // 36 to 39 change, lowest first. The data itself stays 4 bytes long.
  for (int i = 0; i < 4; i++) bytes[20 + 16 + i] = static_cast<char>(huge >> (8 * i));
  std::string file = dir.write("big.obj", bytes);
  auto r = run_program("ostrel", {"-s", file});
  // A section that cannot be read costs a message but not the exit status. Its heading is printed
  // with no rows under it. In the row of .small the four quotes are the byte 0x22 shown as text.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, testsupport::program("ostrel") + ": Reading section failed\n");
  EXPECT_EQ(body(r.out, file, "pe-i386"),
            "Contents of section .big:\n"
            "Contents of section .small:\n"
            " 0000 22222222                             \"\"\"\"            \n");
}

struct pe_section {
  std::string name;
  // Filled by position in read_image, so the order must match the order of the reads there.
  // Addresses are relative to the image base; raw_position is an offset in the file.
  uint32_t virtual_size, address, raw_size, raw_position, characteristics;
};

struct pe_image {
  uint16_t flags;
  uint32_t image_base, entry, symbol_count;
  std::vector<pe_section> sections;
};

// Reads the headers of a 32-bit image without the tool, so that expected listings do not rest on
// the code under test. The offsets in the optional header are those of PE32; the 64-bit form keeps
// its image base elsewhere.
pe_image read_image(const std::string &bytes) {
  auto le = [&](size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(bytes.at(at + i));
    return v;
  };
  size_t pe = le(60, 4);
  // The 4-byte signature and the 20-byte file header come before the optional header.
  size_t optional = pe + 24;
  pe_image image{static_cast<uint16_t>(le(pe + 22, 2)), le(optional + 28, 4), le(optional + 16, 4),
                 le(pe + 16, 4), {}};
  // The section table starts where the optional header ends, and that header's size is itself a
  // field, so it is read and not assumed.
  size_t table = optional + le(pe + 20, 2);
  for (uint32_t i = 0; i < le(pe + 6, 2); i++) {
    size_t at = table + 40 * i;
    // A name of 8 characters fills its field and has no ending zero, so the length is capped at 8.
    image.sections.push_back({std::string(bytes.c_str() + at, strnlen(bytes.c_str() + at, 8)),
                              le(at + 8, 4), le(at + 12, 4), le(at + 16, 4), le(at + 20, 4),
                              le(at + 36, 4)});
  }
  return image;
}

// The flag words of the characteristics the linker gives its sections.
std::string flag_words(uint32_t characteristics) {
  switch (characteristics) {
    case 0x60000020:
      return "CONTENTS, ALLOC, LOAD, READONLY, CODE";
    case 0xc0000040:
      return "CONTENTS, ALLOC, LOAD, DATA";
    case 0x40000040:
      return "CONTENTS, ALLOC, LOAD, READONLY, DATA";
    // This is the value above plus the discardable bit, which the listing does not show.
    case 0x42000040:
      return "CONTENTS, ALLOC, LOAD, READONLY, DATA";
    default:
      // A value not listed fails the test and prints itself in hex, so a linker that sets other
      // bits is noticed here and not just as a differing table.
      ADD_FAILURE() << std::hex << characteristics;
      return "";
  }
}

// The -f block and the -h table of an image, from its own headers.
std::string expected_headers(const pe_image &image) {
  std::string flags;
  uint32_t bits = 0;
  // Adds the bit to the number and the name to the list together, so the two cannot disagree. The
  // order of the calls below is the order of the names in the output.
  auto add = [&](bool on, uint32_t bit, const char *name) {
    if (!on) return;
    bits |= bit;
    flags += (flags.empty() ? "" : ", ") + std::string(name);
  };
  // Several header bits say that something was stripped, so the listing's flag is on when the bit
  // is clear. Header flags 0x102 with no symbols give 0x1 + 0x2 + 0x4 + 0x8 + 0x20 + 0x100 =
  // 0x12f.
  add((image.flags & 0x1) == 0, 0x1, "HAS_RELOC");
  add(image.flags & 0x2, 0x2, "EXEC_P");
  add((image.flags & 0x4) == 0, 0x4, "HAS_LINENO");
  add((image.flags & 0x200) == 0, 0x8, "HAS_DEBUG");
  add(image.symbol_count != 0, 0x10, "HAS_SYMS");
  add((image.flags & 0x8) == 0, 0x20, "HAS_LOCALS");
  add(image.flags & 0x2, 0x100, "D_PAGED");
  char line[256];
  // An image without an entry point, such as the DLL linked with /noentry, shows 0 and not its
  // image base.
  uint32_t start = image.entry != 0 ? image.image_base + image.entry : 0;
  snprintf(line, sizeof line, "architecture: i386, flags 0x%08x:\n%s\nstart address 0x%08x\n\n", bits,
           flags.c_str(), start);
  std::string out = line;
  out += "Sections:\n" + wide_heading + "\n";
  int index = 0;
  for (const pe_section &s : image.sections) {
    // The raw size is padded for the file, so a smaller virtual size is the one shown: 0x1c in
    // 0x200 raw bytes gives 0x1c. A virtual size of 0x300 over 0x200 raw bytes gives 0x200, since
    // the file holds no more.
    uint32_t size = s.virtual_size != 0 && s.virtual_size < s.raw_size ? s.virtual_size : s.raw_size;
    uint32_t vma = s.address + image.image_base;
    snprintf(line, sizeof line, "%3d %-13s %08x  %08x  %08x  %08x  2**2\n                  %s\n",
             index++, s.name.c_str(), size, vma, vma, s.raw_position,
             flag_words(s.characteristics).c_str());
    out += line;
  }
  return out;
}

TEST(OstrelCoffListings, LinkedExeAndDllHeadersAndSymbols) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::mingw_i386, "img.c",
                                            "int data_word = 5;\n"
                                            "int start(void) { return data_word; }\n"
                                            "int twice(int x) { return 2 * x; }\n");
  std::string def = dir.write("dll.def", "EXPORTS\n  twice\n");
  struct row {
    std::string file;
  } rows[] = {
      {testsupport::link_pe(dir, "img.exe",
                            {"/nodefaultlib", "/entry:start", "/subsystem:console", object})},
      {testsupport::link_pe(dir, "lib.dll", {"/dll", "/noentry", "/def:" + def, object})},
  };
  // Expected tables are built from each image's own headers, so the addresses and sizes the linker
  // picks need not be written down here.
  for (const row &r : rows) {
    ASSERT_FALSE(r.file.empty());
    pe_image image = read_image(testsupport::read_file(r.file));
    // The expected text ends in "no symbols", which is right only for an image without a COFF
    // symbol table.
    ASSERT_EQ(image.symbol_count, 0u);
    auto out = run_program("ostrel", {"-f", "-h", "-t", r.file});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, format_line(r.file, "pei-i386") + expected_headers(image) +
                           "SYMBOL TABLE:\nno symbols\n\n\n")
        << r.file;
  }
}

// With DWARF the linker keeps a COFF symbol table in the image.
TEST(OstrelCoffListings, ImageSymbolTable) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::mingw_i386, "img.c",
                                            "int data_word = 5;\n"
                                            "int start(void) { return data_word; }\n");
  std::string exe = testsupport::link_pe(
      dir, "img.exe",
      {"-lldmingw", "/nodefaultlib", "/entry:start", "/subsystem:console", "/debug:dwarf", object});
  ASSERT_FALSE(exe.empty());
  std::string bytes = testsupport::read_file(exe);
  pe_image image = read_image(bytes);
  // With no entries the loop below would build an empty table and check nothing about symbol
  // lines.
  ASSERT_GT(image.symbol_count, 0u);
  auto le = [&](size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(bytes.at(at + i));
    return v;
  };
  // In an image the file header lies behind the 4-byte signature, so the table's offset is at 4 +
  // 8 = 12 from there, not at 8 as in an object.
  size_t table = le(le(60, 4) + 12, 4);
  std::string expected = "SYMBOL TABLE:\n";
  for (uint32_t i = 0; i < image.symbol_count; i++) {
    size_t at = table + 18 * i;
    std::string name = le(at, 4) == 0
                           ? std::string(bytes.c_str() + table + 18 * image.symbol_count + le(at + 4, 4))
                           : std::string(bytes.c_str() + at, strnlen(bytes.c_str() + at, 8));
    // The loop moves one entry at a time and prints "(nx 0)" on each line, so an auxiliary record
    // would be misread as a symbol.
    ASSERT_EQ(bytes[at + 17], 0) << "no aux entries expected here";
    char line[256];
    // The section number is a signed 16-bit field: 0xffff must come out as -1, not 65535.
    snprintf(line, sizeof line, "[%3u](sec %2d)(fl 0x00)(ty %3x)(scl %3d) (nx 0) 0x%08x %s\n", i,
             static_cast<int16_t>(le(at + 12, 2)), le(at + 14, 2), static_cast<uint8_t>(bytes[at + 16]),
             le(at + 8, 4), name.c_str());
    expected += line;
  }
  auto r = run_program("ostrel", {"-t", exe});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(body(r.out, exe, "pei-i386"), expected + "\n\n");
  // Looks in the expected text, which the line above has compared with the output, to make sure
  // the table really lists the program's own function.
  EXPECT_NE(expected.find(" _start\n"), std::string::npos);
}

}  // namespace
