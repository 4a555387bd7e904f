// The -h table of a clang i386 ELF object against the object's own section
// headers.  Skipped while the library does not recognise ELF.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace {

using testsupport::run_program;
using testsupport::scratch_dir;

struct elf_section {
  uint32_t size;
  uint32_t offset;
  uint32_t address;
  // Exponent of the alignment rather than the byte count, so that it can be printed straight after
  // "2**" in the expected line.
  uint32_t align;
};

// Section headers by name, read straight from the 32-bit little-endian file.
std::map<std::string, elf_section> read_sections(const std::string &bytes) {
  using testsupport::read_le;
  std::map<std::string, elf_section> sections;
  for (const auto &[name, header] : testsupport::elf32_section_headers(bytes)) {
    uint32_t align = read_le(bytes, header.offset + 32, 4);
    // Turns the alignment in bytes into a power of two: 16 gives 4, while 0 and 1 both give 0.
    uint32_t power = 0;
    while (align > 1u << power) power++;
    sections[name] = {read_le(bytes, header.offset + 20, 4), read_le(bytes, header.offset + 16, 4),
                      read_le(bytes, header.offset + 12, 4), power};
  }
  return sections;
}

TEST(OstrelElf, SectionLinesCarryTheHeaderFieldsUnderTheNarrowHeading) {
  scratch_dir dir;
  std::string object = testsupport::compile(dir, testsupport::target::elf_i386, "t.c",
                                            "int counter;\nint data = 3;\n"
                                            "int add(int a) { return a + counter + data; }\n");
  ASSERT_FALSE(object.empty());
  auto r = run_program("ostrel", {"-h", "-w", object});
  ASSERT_EQ(r.status, 0) << r.err;

  std::string head = "\n" + object + ":     file format elf32-i386\n\nSections:\n"
                     "Idx Name          Size      VMA       LMA       File off  Algn  Flags\n";
  // This has to be fatal, because the substr below throws when the output is shorter than the
  // heading.
  ASSERT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;

  std::map<std::string, elf_section> sections = read_sections(testsupport::read_file(object));
  std::istringstream lines(r.out.substr(head.size()));
  std::string line;
  int index = 0;
  int shown = 0;
  while (std::getline(lines, line)) {
    char name[64];
    int idx = -1;
    ASSERT_EQ(sscanf(line.c_str(), "%d %63s", &idx, name), 2) << line;
    EXPECT_EQ(idx, index++);
    // Tested before the lookup, as operator[] would quietly add an all-zero entry for an unknown
    // name.
    ASSERT_TRUE(sections.count(name)) << line;
    const elf_section &s = sections[name];
    char expected[160];
    // The object is not linked, so load and virtual address agree and the header's one address
    // fills both columns. The text stops before the flags, and the comparison below covers this
    // prefix alone.
    snprintf(expected, sizeof expected, "%3d %-13s %08x  %08x  %08x  %08x  2**%u  ", idx, name,
             s.size, s.address, s.address, s.offset, s.align);
    EXPECT_EQ(line.compare(0, strlen(expected), expected), 0) << line << "\n" << expected;
    // add() refers to two globals, so its code needs relocations and RELOC must be among the
    // flags.
    if (std::string(name) == ".text")
      EXPECT_NE(line.find("  CONTENTS, ALLOC, LOAD, RELOC, READONLY, CODE"), std::string::npos) << line;
    shown++;
  }
  // A table without rows would skip the loop and pass, hence the lower bound.
  EXPECT_GE(shown, 3);
}

}  // namespace
