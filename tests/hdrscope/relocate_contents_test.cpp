// The relocation pass of -R and the debug displays on byte-built objects:
// the checks that skip a relocation, the MN10300 and MSP430 difference
// pairs, machines without a table, and two sections of one debug name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "elf_writer.h"
#include "support/test_support.h"

namespace {

using hdrscope_test::build_elf;
using hdrscope_test::elf_spec;
using hdrscope_test::reloc_bytes;
using hdrscope_test::reloc_info;
using hdrscope_test::symbol_bytes;
using hdrscope_test::write_test_input;
using hdrscope_test::writer_section;
using testsupport::run_program;
using testsupport::run_result;
using testsupport::scratch_dir;

// Plain substring search, so a match may start anywhere in the output and need not be a whole
// line.
bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

// The symbol is an index into the table debug_object builds (2 is A, 3 is B), and the type is the
// raw number of the machine under test. The addend is written out just for RELA, since a REL entry
// is two words with no place for it.
struct reloc {
  std::uint64_t offset, symbol, type;
  std::int64_t addend;
};

// Flags and osabi keep the defaults of elf_spec; DifferencePairs sets them on the result before it
// goes to debug_object.
elf_spec machine_spec(std::uint16_t machine, bool is64, bool big = false) {
  elf_spec spec;
  spec.machine = machine;
  spec.is64 = is64;
  spec.big = big;
  return spec;
}

// Sections 1 and 2 (".debug_info", ".debug_line") of 8 bytes each, then a
// symbol table (3) of: null, a section symbol, A at 0x10, B at 4, a TLS
// symbol, its strings (4) and the relocation sections (5, 6) for 1 and 2.
elf_spec debug_object(elf_spec spec, bool rela, const std::vector<reloc> &info_relocs,
                      const std::vector<reloc> &line_relocs = {}, std::string info = std::string(8, '\0')) {
  bool is64 = spec.is64;
  spec.sections.push_back({.name = ".debug_info", .data = info});
  spec.sections.push_back({.name = ".debug_line", .data = std::string(8, '\0')});
  // The arguments after the spec are name offset, value, info byte and section index. Offsets 1, 3
  // and 5 select A, B and T in the string table below, so the two must change together. A, B and
  // the TLS symbol are defined in section 1.
  std::string symbols = symbol_bytes(spec, 0, 0, 0, 0) + symbol_bytes(spec, 0, 0, 3, 1) +
                        symbol_bytes(spec, 1, 0x10, 0x11, 1) + symbol_bytes(spec, 3, 4, 0x11, 1) +
                        symbol_bytes(spec, 5, 0, 0x16, 1);
  std::uint64_t symbol_size = is64 ? 24 : 16;
  // The link is the number of .strtab and the info is the index of the first symbol that is not
  // local: the null and section symbols come before A at index 2. Inserting a section earlier
  // would shift the numbers written here and in the relocation sections.
  spec.sections.push_back({.name = ".symtab", .type = 2, .link = 4, .info = 2, .entsize = symbol_size,
                           .data = symbols});
  // The explicit length keeps the embedded NULs, where a plain literal would end at its first byte
  // and leave the names empty.
  spec.sections.push_back({.name = ".strtab", .type = 3, .data = std::string("\0A\0B\0T\0", 7)});
  std::uint64_t word = is64 ? 8 : 4;
  int target = 1;
  // The order of the lists must match sections 1 and 2, because target goes into the info field as
  // the section to relocate. An empty list still yields a relocation section, just with no
  // entries.
  for (const auto *list : {&info_relocs, &line_relocs}) {
    std::string table;
    for (const reloc &r : *list) table += reloc_bytes(spec, r.offset, reloc_info(spec, r.symbol, r.type), rela, r.addend);
    // Type 4 is RELA and 9 is REL. The entry size is three words or two, so 24 or 16 bytes for
    // 64-bit objects and 12 or 8 for 32-bit ones.
    spec.sections.push_back({.name = std::string(rela ? ".rela" : ".rel") + (target == 1 ? ".debug_info" : ".debug_line"),
                             .type = rela ? 4u : 9u, .link = 3, .info = static_cast<std::uint32_t>(target),
                             .entsize = (rela ? 3 : 2) * word, .data = table});
    target++;
  }
  return spec;
}

// Finds the heading of the section, then the first line after it that starts with an indented
// address, and returns that without its newline. A missing heading gives an empty string, which
// makes the comparison in the caller fail instead of throwing.
std::string first_line(const std::string &out, const std::string &section) {
  std::size_t at = out.find("Hex dump of section '" + section + "':\n");
  if (at == std::string::npos) return "";
  at = out.find("  0x", at);
  return out.substr(at, out.find('\n', at) - at);
}

// Just the first relocation is applied; the other four are each stopped by a different check. A
// skipped entry costs a warning but leaves the exit status at 0.
TEST(RelocateContents, SkippedRelocationsAreNamed) {
  scratch_dir dir;
  // x86-64: type 10 is a 32-bit absolute field, 5 is none the pass applies.
  std::vector<reloc> relocs{{0, 2, 10, 4}, {6, 2, 10, 0}, {4, 99, 10, 0}, {4, 2, 5, 0}, {4, 4, 10, 0}};
  std::string path = write_test_input(dir, "reloc_checks.o", build_elf(debug_object(machine_spec(62, true), true, relocs)));
  run_result r = run_program("hdrscope", {"-R", ".debug_info", path});
  EXPECT_EQ(r.status, 0);
  // A is 0x10 and the addend 4, so the first word is 0x14, stored low byte first. The second word
  // is the target of three skipped entries and must stay zero.
  EXPECT_EQ(first_line(r.out, ".debug_info"), "  0x00000000 14000000 00000000                   ........");
  // Offset 6 is refused since a 4-byte field there would end at 10 in an 8-byte section. Index
  // 0x63 is the 99 above, and the TLS entry is called 4'th because the count starts at zero.
  for (const char *line : {"Warning: skipping invalid relocation offset 0x6 in section .debug_info\n",
                           "Warning: skipping invalid relocation symbol index 0x63 in section .debug_info\n",
                           "Warning: unable to apply unsupported reloc type 5 to section .debug_info\n",
                           "Warning: skipping unexpected symbol type TLS in 4'th relocation in section "
                           ".rela.debug_info\n"})
    EXPECT_TRUE(has(r.err, line)) << line << r.err;
}

TEST(RelocateContents, RelAddsTheStoredValue) {
  scratch_dir dir;
  // The first word holds 1 and the second 0, so the stored addend shows up in the absolute result
  // and adds nothing to the pc-relative one.
  std::string info("\x01\0\0\0\0\0\0\0", 8);
  std::string path = write_test_input(
      dir, "reloc_rel.o", build_elf(debug_object(machine_spec(3, false), false, {{0, 2, 1, 0}, {4, 2, 2, 0}}, {}, info)));
  run_result r = run_program("hdrscope", {"-R", ".debug_info", path});
  // Absolute: 1 + 0x10; pc-relative at 4: 0x10 - 4.
  EXPECT_EQ(first_line(r.out, ".debug_info"), "  0x00000000 11000000 0c000000                   ........");
}

// The offset picks which of the two words is patched, and expected is the full first dump line,
// bytes in file order.
struct machine_case {
  const char *name;
  std::uint16_t machine;
  bool big;
  std::uint64_t type, offset;
  const char *expected;
};

// RELA fields holding 1 before the pass, with relocations against A (0x10)
// and an addend of 0x100.
TEST(RelocateContents, MachineRules) {
  // With A at 0x10, the addend 0x100 and 1 in the field, the sums are 0x110 for i386, 0x11 for
  // superh and 0x111 for xtensa. For pa-risc it is 0x110 - 4 - 8 = 0x104. The MIPS result 0x110
  // fills eight bytes, so it also clears the 1 in the first word.
  const machine_case cases[] = {
      // The addend alone, over what the field held.
      {"i386 rela", 3, false, 1, 0, "  0x00000000 10010000 01000000                   ........"},
      // Applied in place: the addend is not used.
      {"superh", 42, false, 1, 0, "  0x00000000 11000000 01000000                   ........"},
      // The field is kept and the addend added to it.
      {"xtensa", 94, false, 1, 0, "  0x00000000 11010000 01000000                   ........"},
      // Pc-relative at 4, and 8 more.
      {"pa-risc", 15, true, 9, 4, "  0x00000000 00000001 00000104                   ........"},
      {"mips 64-bit field", 8, true, 18, 0, "  0x00000000 00000000 00000110                   ........"},
  };
  scratch_dir dir;
  for (const machine_case &c : cases) {
    elf_spec spec = machine_spec(c.machine, false, c.big);
    // Both words get a 1 in the byte order of the machine, so a word the pass should not touch is
    // still recognisable in the dump.
    std::string one = c.big ? std::string("\0\0\0\1", 4) : std::string("\1\0\0\0", 4);
    std::string path = write_test_input(
        dir, std::string("machine_") + c.name + ".o",
        build_elf(debug_object(spec, true, {{c.offset, 2, c.type, 0x100}}, {}, one + one)));
    run_result r = run_program("hdrscope", {"-R", ".debug_info", path});
    EXPECT_EQ(first_line(r.out, ".debug_info"), c.expected) << c.name << r.err;
  }
}

// An unknown machine is an error with status 1, unlike the skipped entries above, yet the dump is
// still printed. Had the relocation been applied, the first word would show 0x14.
TEST(RelocateContents, MachineWithoutTableStaysAsStored) {
  scratch_dir dir;
  std::string path = write_test_input(dir, "reloc_unknown.o", build_elf(debug_object(machine_spec(200, true), true, {{0, 2, 1, 4}})));
  run_result r = run_program("hdrscope", {"-R", ".debug_info", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "Error: Missing knowledge of 32-bit reloc types used in DWARF sections of machine number "
                         "200\n"))
      << r.err;
  EXPECT_EQ(first_line(r.out, ".debug_info"), "  0x00000000 00000000 00000000                   ........");
}

// The type first names the symbol to subtract, second_long and second_short complete the pair, and
// other is a type that may not follow first. The two MSP430 rows share a machine number and are
// told apart by flags and osabi, which changes the numbers of the types.
struct pair_case {
  const char *name;
  std::uint16_t machine;
  std::uint32_t flags;
  std::uint8_t osabi;
  std::uint64_t first, second_long, second_short, other;
  const char *unhandled;
};

// A then B: A - B + addend.  The pending symbol of the first section's last
// relocation is gone in the second, which gets a plain absolute value.
TEST(RelocateContents, DifferencePairs) {
  const pair_case cases[] = {
      {"mn10300", 89, 0, 0, 33, 1, 2, 3, "Error: Unhandled MN10300 reloc type found after SYM_DIFF reloc"},
      {"msp430x", 105, 45, 0, 21, 1, 2, 7, "Error: Unhandled MSP430 reloc type found after SYM_DIFF reloc"},
      {"msp430", 105, 0, 3, 10, 1, 5, 7, "Error: Unhandled MSP430 reloc type found after SYM_DIFF reloc"},
  };
  scratch_dir dir;
  for (const pair_case &c : cases) {
    // The first pair gives 0x10 - 4 + 2 = 0xe at offset 0 and the second 0x10 - 4 = 0xc at offset
    // 4. The next three pairs fail on the offset, on the symbol index and on the type. The last
    // entry opens a pair that never gets its partner.
    std::vector<reloc> info{{0, 3, c.first, 0}, {0, 2, c.second_long, 2},  {0, 3, c.first, 0},
                            {4, 2, c.second_short, 0}, {0, 3, c.first, 0}, {7, 2, c.second_long, 0},
                            {0, 3, c.first, 0}, {0, 40, c.second_long, 0}, {0, 3, c.first, 0},
                            {0, 0, c.other, 0},      {0, 3, c.first, 0}};
    // If B were still pending from the other section, this would come out as 0xc instead of 0x10.
    std::vector<reloc> line{{0, 2, 1, 0}};
    elf_spec base = machine_spec(c.machine, false);
    base.flags = c.flags;
    base.osabi = c.osabi;
    elf_spec spec = debug_object(base, true, info, line);
    std::string path = write_test_input(dir, std::string("pairs_") + c.name + ".o", build_elf(spec));
    // Both sections are dumped in one run, as state carried from one to the next could not show up
    // in separate runs.
    run_result r = run_program("hdrscope", {"-R", ".debug_info", "-R", ".debug_line", path});
    EXPECT_EQ(first_line(r.out, ".debug_info"), "  0x00000000 0e000000 0c000000                   ........")
        << c.name << r.err;
    EXPECT_EQ(first_line(r.out, ".debug_line"), "  0x00000000 10000000 00000000                   ........")
        << c.name << r.err;
    EXPECT_TRUE(has(r.err, "Warning: skipping invalid relocation offset 0x7 in section .debug_info\n")) << c.name << r.err;
    EXPECT_TRUE(has(r.err, "Warning: skipping invalid relocation symbol index 0x28 in section .debug_info\n"))
        << c.name << r.err;
    EXPECT_TRUE(has(r.err, c.unhandled)) << c.name << r.err;
  }
}

TEST(RelocateContents, SecondSectionOfANameIsLoadedAfresh) {
  scratch_dir dir;
  elf_spec spec;
  spec.sections.push_back({.name = ".debug_str", .data = std::string("first\0", 6)});
  spec.sections.push_back({.name = ".debug_str", .data = std::string("second\0", 7)});
  std::string path = write_test_input(dir, "two_debug_str.o", build_elf(spec));
  run_result r = run_program("hdrscope", {"-ws", path});
  EXPECT_EQ(r.status, 0) << r.err;
  std::size_t first = r.out.find("Contents of the .debug_str section:");
  // Starting one past the first heading finds the next one. If there is no heading at all, npos +
  // 1 wraps to 0, the search fails again, and the assertion stops the test before substr is called
  // with a bad position.
  std::size_t second = r.out.find("Contents of the .debug_str section:", first + 1);
  ASSERT_NE(second, std::string::npos) << r.out;
  EXPECT_TRUE(has(r.out.substr(first, second - first), "first")) << r.out;
  EXPECT_TRUE(has(r.out.substr(second), "second")) << r.out;
  // Data kept from the first section under the shared name would appear here.
  EXPECT_FALSE(has(r.out.substr(second), "first")) << r.out;
}

}  // namespace
