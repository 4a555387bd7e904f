// -WR, -Wo, -Wr, -Wp, -Wt, -Wm, --dwarf=cu_index and --dwarf=ryl_index on
// clang objects, an ld.lld image and sections assembled from data
// directives; the expected texts come from the files' bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dwarf_display/dwarf_bytes.h"
#include "dwarf_display/dwarf_expected.h"
#include "support/test_support.h"

namespace {

using dwarf_bytes::le;
using dwarf_bytes::uleb;
using testsupport::run_program;
using testsupport::scratch_dir;
using testsupport::target;

bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

// The search restarts one character after each hit, so overlapping matches count separately: "aa"
// is found twice in "aaa".
std::size_t count_of(const std::string &out, const std::string &text) {
  std::size_t count = 0;
  for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) count++;
  return count;
}

// Eight zero-padded digits, as in the listings' address columns: 0x40 becomes "00000040". The
// buffer has room for the digits and the NUL.
std::string hex8(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08x", value);
  return buffer;
}

// A section of byte directives: the bytes as given, whatever the target's
// byte order.
std::string data_section(const std::string &name, const std::string &bytes) {
  // Split-DWARF sections are excluded from links.
  const char *flags = name.size() > 4 && name.compare(name.size() - 4, 4, ".dwo") == 0 ? "e" : "";
  std::string out = ".section " + name + ",\"" + flags + "\",@progbits\n";
  for (std::size_t i = 0; i < bytes.size(); i++) {
    // A new directive starts at every sixteenth byte, including byte 0, and the other bytes follow
    // a comma. Seventeen bytes thus give one directive of sixteen values and one of a single
    // value.
    out += i % 16 == 0 ? "\n.byte " : ",";
    // The cast keeps bytes from 0x80 up positive where char is signed: 0xff is written as 255, not
    // -1.
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  // The closing newline lets callers join several sections into one source, each starting on its
  // own line.
  return out + "\n";
}

// The name becomes both name.s and name.o in the scratch directory, so two objects of one test
// need different names. Extra flags can replace the i386 target, which the big-endian index test
// relies on.
std::string assemble(const scratch_dir &dir, const std::string &name, const std::string &text,
                     const std::vector<std::string> &flags = {}) {
  return testsupport::compile(dir, target::elf_i386, name + ".s", text, flags, name + ".o");
}

// The parts of this source feed different checks: the loops under -O2 give variables that change
// place and so location lists, point and origin supply a type and a variable for the name
// sections, and _start is the link's entry.
const char optimized_source[] =
    "static int helper(int x) { return x * 3 + 1; }\n"
    "int f(int a, int b) { int s = 0; for (int i = 0; i < a; i++) s += helper(i) * b; return s; }\n"
    "int g(int *p, int n) { int m = 0; while (n-- > 0) if (p[n] > m) m = p[n]; return m; }\n"
    "typedef struct point { int x, y; } point;\npoint origin;\n"
    "int h(point q) { return f(q.x, q.y) + g(&q.x, 2); }\n"
    "void _start(void) { h(origin); }\n";

// The -WR lines of one range list at offset 0.
std::string expected_ranges(const std::string &ranges) {
  std::string out = "Contents of the .debug_ranges section:\n\n    Offset   Begin    End\n";
  // Reads pairs of begin and end, and stops at the pair of zeros. The first column stays 00000000
  // because it is the offset of the list, not of the pair. A pair 0, 0x10 is still a range; both
  // words must be 0 to end the list. If the section runs out first, the text has no end line.
  for (std::size_t at = 0; at + 8 <= ranges.size(); at += 8) {
    uint32_t begin = testsupport::read_le(ranges, at, 4), end = testsupport::read_le(ranges, at + 4, 4);
    if (begin == 0 && end == 0) return out + "    00000000 <End of list>\n\n";
    out += "    00000000 " + hex8(begin) + " " + hex8(end) + " \n";
  }
  return out;
}

std::string expected_aranges(const std::string &aranges) {
  std::string out = "Contents of the .debug_aranges section:\n\n";
  uint32_t length = testsupport::read_le(aranges, 0, 4);
  out += "  Length:                   " + std::to_string(length) + "\n";
  out += "  Version:                  2\n  Offset into .debug_info:  0x0\n  Pointer Size:             4\n"
         "  Segment Size:             0\n\n    Address    Length\n";
  // The addresses start at 16: the header takes 4 + 2 + 4 + 1 + 1 = 12 bytes and is padded to a
  // multiple of the 8-byte pair. The length leaves out its own four bytes, so the set ends at
  // length + 4. With length 28 the pairs are at 16 and 24. The closing pair of zeros is listed
  // like the others.
  for (std::size_t at = 16; at + 8 <= length + 4; at += 8)
    out += "    " + hex8(testsupport::read_le(aranges, at, 4)) + " " + hex8(testsupport::read_le(aranges, at + 4, 4)) +
           " \n";
  return out + "\n";
}

// The name lines of a one-set public-name section.
std::vector<std::string> expected_names(const std::string &names) {
  std::vector<std::string> lines;
  // The names start after a 14-byte header: length 4, version 2, unit offset 4 and unit size 4. An
  // entry offset of 0 ends the set.
  for (std::size_t at = 14; at + 4 <= names.size();) {
    uint32_t offset = testsupport::read_le(names, at, 4);
    if (offset == 0) break;
    std::string name = names.c_str() + at + 4;
    char line[128];
    // The offset is hexadecimal and left-aligned in six columns, so 0x26 is followed by four
    // spaces before the tab.
    std::snprintf(line, sizeof line, "    %-6lx\t%s\n", static_cast<unsigned long>(offset), name.c_str());
    lines.push_back(line);
    // An entry is its offset, the name and a NUL. For "f" that is 4 + 1 + 1 = 6 bytes, so an entry
    // at 14 puts the next one at 20.
    at += 4 + name.size() + 1;
  }
  return lines;
}

TEST(DwarfLists, OptimizedObjectAndItsExecutable) {
  scratch_dir dir;
  // With -ffunction-sections each function starts at offset 0 of its own section. The address
  // fields in the object's bytes therefore equal their relocated values, and the same comparison
  // with raw bytes works for the object and the linked image.
  std::string object = testsupport::compile(
      dir, target::elf_i386, "r.c", optimized_source,
      {"-O2", "-gdwarf-4", "-ffunction-sections", "-gdwarf-aranges", "-gpubnames"});
  std::string image = testsupport::link_elf(dir, "r", {object, "-o", dir.file("r")});
  for (const std::string &file : {object, image}) {
    std::string bytes = testsupport::read_file(file);
    auto ranges = run_program("ostrel", {"-WR", file});
    EXPECT_EQ(ranges.status, 0);
    EXPECT_TRUE(has(ranges.out, expected_ranges(testsupport::elf32_section_contents(bytes, ".debug_ranges"))))
        << file << ranges.out;
    auto aranges = run_program("ostrel", {"-Wr", file});
    EXPECT_TRUE(has(aranges.out, expected_aranges(testsupport::elf32_section_contents(bytes, ".debug_aranges"))))
        << file << aranges.out;
    // Both name sections are listed in one run, so a line is searched for in the joint output, not
    // just under its own section's heading.
    auto names = run_program("ostrel", {"-Wp", "-Wt", file});
    for (const char *section : {".debug_pubnames", ".debug_pubtypes"}) {
      EXPECT_TRUE(has(names.out, std::string("Contents of the ") + section + " section:\n\n")) << names.out;
      std::vector<std::string> lines = expected_names(testsupport::elf32_section_contents(bytes, section));
      EXPECT_FALSE(lines.empty()) << section;
      for (const std::string &line : lines) EXPECT_TRUE(has(names.out, "    Offset\tName\n") && has(names.out, line)) << line;
    }
    // The tab before and the newline after make these matches on whole names; a bare "f" would be
    // found in many other words. The static helper must not be listed.
    EXPECT_TRUE(has(names.out, "\tf\n") && has(names.out, "\torigin\n") && has(names.out, "\tpoint\n")) << names.out;
    EXPECT_FALSE(has(names.out, "\thelper\n")) << names.out;
    auto loc = run_program("ostrel", {"-Wo", file});
    EXPECT_TRUE(has(loc.out, "Contents of the .debug_loc section:\n\n    Offset   Begin    End      Expression\n"))
        << loc.out;
    EXPECT_TRUE(has(loc.out, "(DW_OP_")) << loc.out;
    std::string list = testsupport::elf32_section_contents(bytes, ".debug_loc");
    // The first list opens with a base address: the function's address.
    ASSERT_GE(list.size(), 8u);
    // The assertions protect the read at offset 4 and the meaning of that word: it is a base
    // address only when the word before it is ffffffff.
    ASSERT_EQ(testsupport::read_le(list, 0, 4), 0xffffffffu);
    EXPECT_TRUE(has(loc.out, "    00000000 ffffffff " + hex8(testsupport::read_le(list, 4, 4)) + " (base address)\n"))
        << loc.out;
    EXPECT_FALSE(has(loc.err, "not terminated")) << loc.err;
  }
}

// A set of version 4 in each of two files: one warning for the run.
TEST(DwarfLists, PublicNamesOfVersion4WarnOncePerRun) {
  scratch_dir dir;
  // After the version come the unit's offset and size, then the zero offset that ends the names.
  // The set is well formed but empty, with a length of 2 + 4 + 4 + 4 = 14.
  std::string body = le(4, 2) + le(0, 4) + le(0, 4) + le(0, 4);
  std::string text = data_section(".debug_pubnames", le(body.size(), 4) + body);
  std::string first = assemble(dir, "p1", text);
  std::string second = assemble(dir, "p2", text);
  auto result = run_program("ostrel", {"-Wp", first, second});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(count_of(result.err, "Only DWARF 2 and 3 pubnames are currently supported\n"), 1u) << result.err;
  // The heading appears for both files although the warning is printed once, so the second file is
  // still visited after the message has been used up.
  EXPECT_EQ(count_of(result.out, "Contents of the .debug_pubnames section:\n\n\n"), 2u) << result.out;
}

// Joins the values as 32-bit little-endian words, the unit of the index tables built below.
std::string words(std::initializer_list<uint32_t> values) {
  std::string out;
  for (uint32_t v : values) out += le(v, 4);
  return out;
}

// A package of one unit whose abbreviations are the second table of its
// abbreviation section when shifted, else the first and only one.
std::string package(const scratch_dir &dir, const std::string &name, bool shifted) {
  // Both tables use abbreviation number 1, here for a compile unit with a name and on the next
  // line for a variable. The unit's entry thus resolves to the wrong tag if the table's offset is
  // ignored. The sizes are 8 and 6 bytes, so the shifted package has its unit's table at offset 6.
  std::string unit_entry = dwarf_bytes::abbrev_table({{1, 0x11, false, {{0x03, 0x08}}}});
  std::string variable = dwarf_bytes::abbrev_table({{1, 0x34, false, {}}});
  std::string abbrevs = shifted ? variable + unit_entry : unit_entry;
  // The explicit length 4 keeps the NUL that ends the name. The unit is 11 bytes of header, one
  // for the abbreviation number and four for the name: 16 in all.
  std::string info = dwarf_bytes::unit(4, uleb(1) + std::string("p.c\0", 4));
  uint32_t abbrev_offset = shifted ? static_cast<uint32_t>(variable.size()) : 0;
  // The first four words are version 2, three columns, one unit and two slots. Two 8-byte
  // signatures follow, then the row of each slot: slot 0 uses row 1, and slot 1 is empty with row
  // 0. The columns 1, 3 and 4 are info, abbreviations and lines, followed by one row of offsets
  // and one of sizes.
  std::string index = words({2, 3, 1, 2}) + le(0x1234, 8) + le(0, 8) + words({1, 0}) + words({1, 3, 4}) +
                      words({0, abbrev_offset, 0}) +
                      words({static_cast<uint32_t>(info.size()), static_cast<uint32_t>(unit_entry.size()), 0});
  return assemble(dir, name,
                  data_section(".debug_info.dwo", info) + data_section(".debug_abbrev.dwo", abbrevs) +
                      data_section(".debug_cu_index", index));
}

TEST(DwarfIndexes, PackagesInOneRunUseTheirOwnSets) {
  scratch_dir dir;
  std::string shifted = package(dir, "a", true);
  std::string plain = package(dir, "b", false);
  // The shifted package comes first on purpose: its abbreviation offset 6 would be wrong for the
  // second package, whose table starts at 0. Anything kept from the first file's index would show
  // in the second half of the output.
  auto result = run_program("ostrel", {"-Wi", shifted, plain});
  EXPECT_EQ(result.status, 0);
  std::size_t second = result.out.find(plain + ":");
  ASSERT_NE(second, std::string::npos) << result.out;
  std::string first_out = result.out.substr(0, second), second_out = result.out.substr(second);
  EXPECT_TRUE(has(first_out, dwarf_expected::contributions(6, 8))) << first_out;
  EXPECT_TRUE(has(second_out, dwarf_expected::contributions(0, 8))) << second_out;
  EXPECT_EQ(count_of(result.out, " <0><b>: Abbrev Number: 1 (DW_TAG_compile_unit)\n"), 2u) << result.out;
  EXPECT_EQ(result.err, "");

  // The sizes 16 and 8 are those of the unit and its abbreviation table. Slot 1 is empty and gets
  // no row, although it is counted in the number of slots.
  auto index = run_program("ostrel", {"--dwarf=cu_index", plain});
  EXPECT_TRUE(has(index.out,
                  "Contents of the .debug_cu_index section:\n\n"
                  "  Version:                 2\n"
                  "  Number of columns:       3\n"
                  "  Number of used entries:  1\n"
                  "  Number of slots:         2\n\n"
                  "  Offset table\n"
                  "  slot  dwo_id                 info   abbrev     line\n"
                  "  [  0] 0x1234        0        0        0\n\n"
                  "  Size table\n"
                  "  slot  dwo_id                 info   abbrev     line\n"
                  "  [  0] 0x1234       16        8        0\n\n"))
      << index.out;
}

TEST(DwarfMacros, CompilerMacroSections) {
  scratch_dir dir;
  const char source[] = "#define FOO 1\n#undef FOO\nint v;\n";
  std::string v4 = testsupport::compile(dir, target::elf_i386, "m.c", source, {"-gdwarf-4", "-fdebug-macro"}, "m4.o");
  auto result = run_program("ostrel", {"-Wm", v4});
  EXPECT_EQ(result.status, 0);
  for (const char *line : {"Contents of the .debug_macinfo section:\n\n", " DW_MACINFO_start_file - lineno: 0 filenum: 1\n",
                           " DW_MACINFO_define - lineno : 1 macro : FOO 1\n", " DW_MACINFO_undef - lineno : 2 macro : FOO\n",
                           " DW_MACINFO_end_file\n"})
    EXPECT_TRUE(has(result.out, line)) << line << result.out;
  // The same source with -gdwarf-5 puts its macros in .debug_macro. Its version is refused with a
  // warning, but the heading is printed and the status stays 0.
  std::string v5 = testsupport::compile(dir, target::elf_i386, "m.c", source, {"-gdwarf-5", "-fdebug-macro"}, "m5.o");
  result = run_program("ostrel", {"-Wm", v5});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(has(result.out, "Contents of the .debug_macro section:\n\n")) << result.out;
  EXPECT_TRUE(has(result.err, "Only WOX extension to DWARF 4 of .debug_macro is currently supported.\n")) << result.err;
}

TEST(DwarfMacros, ExtensionSectionWithOpcodeTableAndLineTable) {
  scratch_dir dir;
  // The header's fields in order: instruction length 1, one operation, default statement 1, line
  // base -5, line range 14 and opcode base 13, which calls for the twelve argument counts that
  // follow. A zero byte then ends the empty directory table, and a.c is file 1. Strings with zero
  // bytes are given an explicit length, as they would otherwise end at the first one.
  std::string after_length = le(0, 4) + "\x01\x01\x01\xfb\x0e\x0d" + std::string("\0\1\1\1\1\0\0\0\1\0\0\1", 12) +
                             std::string(1, '\0') + std::string("a.c\0\0\0\0\0", 8);
  std::string line_body = le(4, 2) + after_length;
  std::string macro = dwarf_bytes::macro_unit_start() + "\x03" + uleb(0) + uleb(1) +
                      std::string("\xe0\x01\x02\x04", 4) + std::string(1, '\0');
  std::string object = assemble(dir, "x", data_section(".debug_macro", macro) +
                                              data_section(".debug_line", le(line_body.size(), 4) + line_body));
  auto result = run_program("ostrel", {"-Wm", object});
  // Cutting the output at "Contents" drops the banner with the scratch path, so the rest can be
  // compared exactly.
  EXPECT_EQ(result.out.substr(result.out.find("Contents")),
            std::string(dwarf_expected::macro_unit_start) +
                " DW_MACRO_WOX_start_file - lineno: 0 filenum: 1 filename: a.c\n"
            " DW_MACRO_WOX_e0 - 1, 2\n"
            " DW_MACRO_WOX_end_file\n"
            "\n");
  EXPECT_EQ(result.err, "");
}

// Units 0 and 1, a type unit, one address range and a symbol in three units.
std::string ryl_index() {
  // Each unit is an offset and a length, and the listing shows the last byte, not the end: 0x40
  // with length 0x30 appears as 0x40 - 0x6f.
  std::string cu = le(0, 8) + le(0x40, 8) + le(0x40, 8) + le(0x30, 8);
  std::string tu = le(0x10, 8) + le(0x1d, 8) + le(0x1122334455667788, 8);
  std::string addresses = le(0x1000, 8) + le(0x1040, 8) + le(1, 4);
  // Two slots of two words each. Slot 0 is all zeros and so empty; slot 1 has its name at 0 and
  // its unit list at 5 in the pool, right after the five bytes of "main" and its NUL.
  std::string symbols = le(0, 4) + le(0, 4) + le(0, 4) + le(5, 4);
  // The list is a count of 3 and three words: the unit in the low bits, the kind from bit 28 and
  // the static mark in bit 31. Kind 3 is a function and 1 a type. Unit 2 lies past the two compile
  // units, so it means type unit 2 - 2 = 0, shown as T0.
  std::string pool = std::string("main\0", 5) + le(3, 4) + le((3u << 28) | 0, 4) + le((1u << 31) | (3u << 28) | 1, 4) +
                     le((1u << 28) | 2, 4);
  // Each table starts where the one before ends. After the 24-byte header the offsets are 24, 56,
  // 80 and 100, and the pool is at 116.
  uint32_t tu_at = 24 + cu.size(), address_at = tu_at + tu.size(), symbol_at = address_at + addresses.size();
  return words({7, 24, tu_at, address_at, symbol_at, static_cast<uint32_t>(symbol_at + symbols.size())}) + cu + tu +
         addresses + symbols + pool;
}

TEST(DwarfRylIndex, LittleAndBigEndianObjectsReadTheSame) {
  scratch_dir dir;
  std::string text = data_section(".ryl_index", ryl_index());
  std::string little = assemble(dir, "l", text);
  // The byte directives give the same little-endian index inside a big-endian object. Reading it
  // in the object's byte order would garble even the version, so the equal texts show that the
  // index keeps its own order.
  std::string big = assemble(dir, "b", text, {"--target=powerpc-linux"});
  const char expected[] =
      "Contents of the .ryl_index section:\nVersion 7\n"
      "\nCU table:\n[  0] 0x0 - 0x3f\n[  1] 0x40 - 0x6f\n"
      "\nTU table:\n[  0] 0x10 0x1d 1122334455667788 \n"
      "\nAddress table:\n0000000000001000 0000000000001040 1\n"
      "\nSymbol table:\n[  1] main:\n\t0 [global function]\n\t1 [static function]\n\tT0 [global type]\n";
  auto first = run_program("ostrel", {"--dwarf=ryl_index", little});
  auto second = run_program("ostrel", {"--dwarf=ryl_index", big});
  EXPECT_TRUE(has(first.out, expected)) << first.out << first.err;
  EXPECT_TRUE(has(second.out, "file format elf32-big")) << second.out;
  EXPECT_TRUE(has(second.out, expected)) << second.out << second.err;
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(second.status, 0);
}

}  // namespace
