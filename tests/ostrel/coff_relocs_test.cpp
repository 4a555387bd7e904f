// The -r records of a clang i386 COFF object against the object's own
// relocation entries and symbol table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/test_support.h"

namespace {

using testsupport::run_program;
using testsupport::scratch_dir;

// Reads width bytes, lowest first, for widths up to 4. Going through at() turns an offset outside
// the file into an exception, which fails the test.
uint32_t le(const std::string &bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; i--) value = (value << 8) | static_cast<uint8_t>(bytes.at(at + i));
  return value;
}

// A symbol's name: eight bytes in place, or an offset into the string table.
std::string symbol_name(const std::string &bytes, uint32_t symbols, uint32_t count, uint32_t index) {
  size_t entry = symbols + 18 * index;
  // A non-zero first word means the name is stored in place. A name of exactly eight characters
  // has no terminator, so strnlen bounds it.
  if (le(bytes, entry, 4) != 0) return std::string(bytes.c_str() + entry, strnlen(bytes.c_str() + entry, 8));
  // The string table starts right behind the last 18-byte symbol entry, and offsets count from its
  // start. With 10 symbols at 300 it begins at 480, so offset 4 means byte 484.
  return bytes.c_str() + symbols + 18 * count + le(bytes, entry + 4, 4);
}

// What the library names the two kinds clang writes here.
const char *type_name(uint32_t type) {
  switch (type) {
    case 0x6:
      return "dir32";
    case 0x14:
      return "DISP32";
    default:
      // The caller asserts on null, so a new relocation type stops the test instead of being
      // printed under a wrong name.
      return nullptr;
  }
}

TEST(OstrelCoff, RelocationRecordsOfTheTextSection) {
  scratch_dir dir;
  std::string object = testsupport::compile(
      dir, testsupport::target::mingw_i386, "t.c",
      "int counter;\nstatic int hidden = 3;\nextern int ext(int);\n"
      "int add(int a) { return ext(a) + counter + hidden; }\n");
  ASSERT_FALSE(object.empty());
  auto r = run_program("ostrel", {"-r", "-j", ".text", object});
  ASSERT_EQ(r.status, 0) << r.err;

  std::string bytes = testsupport::read_file(object);
  uint32_t section_count = le(bytes, 2, 2);
  uint32_t symbols = le(bytes, 8, 4);
  uint32_t symbol_count = le(bytes, 12, 4);
  // Section headers follow the 20-byte file header and the optional header, whose size is the
  // field at 16.
  size_t sections = 20 + le(bytes, 16, 2);
  std::string expected;
  for (uint32_t i = 0; i < section_count; i++) {
    size_t header = sections + 40 * i;
    if (std::string(bytes.c_str() + header, strnlen(bytes.c_str() + header, 8)) != ".text") continue;
    uint32_t relocs = le(bytes, header + 24, 4);
    uint32_t count = le(bytes, header + 32, 2);
    // Without this check an empty list would compare equal to an empty list and prove nothing.
    ASSERT_GT(count, 0u);
    expected = "RELOCATION RECORDS FOR [.text]:\nOFFSET   TYPE              VALUE \n";
    for (uint32_t n = 0; n < count; n++) {
      // A relocation takes 10 bytes: the address, the symbol's index at 4 and the type at 8.
      size_t entry = relocs + 10 * n;
      const char *type = type_name(le(bytes, entry + 8, 2));
      ASSERT_NE(type, nullptr);
      char line[128];
      snprintf(line, sizeof line, "%08x %-16s  %s\n", le(bytes, entry, 4), type,
               symbol_name(bytes, symbols, symbol_count, le(bytes, entry + 4, 4)).c_str());
      expected += line;
    }
    expected += "\n\n";
  }
  // Still empty here means no section named .text was found.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(r.out, "\n" + object + ":     file format pe-i386\n\n" + expected);
  // The expected text comes from this test's own decoding, so one name is checked independently; C
  // names get a leading underscore on this target.
  EXPECT_NE(expected.find(" _ext\n"), std::string::npos);
}

TEST(OstrelCoff, SectionTableHasTheWideHeadingAndEightDigitAddresses) {
  scratch_dir dir;
  std::string object =
      testsupport::compile(dir, testsupport::target::mingw_i386, "t.c", "int add(int a) { return a + 1; }\n");
  ASSERT_FALSE(object.empty());
  auto r = run_program("ostrel", {"-h", "-j", ".text", object});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string bytes = testsupport::read_file(object);
  // Only the first section header is examined, which is why the expected row has index 0 and the
  // name is asserted before its fields are used.
  size_t text = 20 + le(bytes, 16, 2);
  ASSERT_EQ(std::string(bytes.c_str() + text, 5), ".text");
  char line[160];
  snprintf(line, sizeof line, "  0 .text         %08x  00000000  00000000  %08x  2**4\n",
           le(bytes, text + 16, 4), le(bytes, text + 20, 4));
  EXPECT_EQ(r.out, "\n" + object + ":     file format pe-i386\n\nSections:\n"
                   "Idx Name          Size      VMA               LMA               File off  Algn\n" +
                       std::string(line) + "                  CONTENTS, ALLOC, LOAD, READONLY, CODE\n");
}

}  // namespace
