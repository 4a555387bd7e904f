// Macro records of both formats, file names from the line table, and the
// errors that stop the extension format's display.
#include <gtest/gtest.h>

#include <string>

#include "dwarf_bytes.h"
#include "dwarf_expected.h"
#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"
#include "test_host.h"

namespace {

using namespace dwarf_bytes;

// A literal loses its terminator when it becomes a std::string, so the NUL that ends a string in a
// section is added by hand.
std::string z(const char *text) { return std::string(text) + '\0'; }

// A version-4 line table header naming dir/a.c (directory 1) and b.c.
std::string line_table() {
  // The twelve bytes are built with an explicit length, because a plain literal would end at its
  // first NUL. The lone NUL after "dir" ends the directory list and the last one ends the file
  // list. The first number after a file name is its directory: 1 for a.c, 0 for b.c.
  std::string after_length = le(0, 4) + "\x01\x01\x01\xfb\x0e\x0d" + std::string("\x00\x01\x01\x01\x01\x00\x00\x00\x01\x00\x00\x01", 12) +
                             z("dir") + '\0' + z("a.c") + uleb(1) + uleb(0) + uleb(0) + z("b.c") + uleb(0) + uleb(0) +
                             uleb(0) + '\0';
  // The leading length counts the version and what follows it but not itself: 2 + 42 bytes here,
  // which makes the whole table 48 bytes long.
  std::string body = le(4, 2) + after_length;
  return le(body.size(), 4) + body;
}

struct Macros : ::testing::Test {
  void SetUp() override { elf_read_field = elf_read_field_le; }
  void TearDown() override { test_host::reset(); }
  std::string err;
  // Becomes -1 when the row could not be loaded, which keeps that case apart from a display that
  // returned 0.
  int result = -1;
  std::string show(unsigned row, const std::string &bytes) {
    test_host::give(row, bytes);
    // Loading leaves a row that has contents as it is, so what an earlier call loaded is freed
    // first. Other rows, such as the line table a test has given, are not touched.
    dwarf_host_free_section(row);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    dwarf_display_entry &entry = dwarf_display_table[row];
    result = dwarf_host_load_section(row, nullptr) ? entry.display(&entry.section, nullptr) : -1;
    err = testing::internal::GetCapturedStderr();
    return testing::internal::GetCapturedStdout();
  }
};

// The records added to the unit's start take 3 + 8 + 3 + 6 + 5 + 3 + 6 + 2 = 36 bytes. With the 12
// bytes of the start itself the second unit begins at 48, the 0x30 of the expected text.
TEST_F(Macros, ExtensionUnitWithOpcodeTableAndLineTable) {
  test_host::give(DWARF_ROW_LINE, line_table());
  test_host::give(DWARF_ROW_STR, z("BAR 2"));
  std::string unit = macro_unit_start();
  unit += "\x03" + uleb(0) + uleb(1);
  unit += "\x01" + uleb(1) + z("FOO 1");
  unit += std::string("\xe0\x05\x07", 3);
  // The operand is an offset into the string section, where offset 0 is BAR 2. Opcode 9 below
  // prints its offset 0x12 instead of a string.
  unit += "\x05" + uleb(2) + le(0, 4);
  unit += "\x07" + le(0x40, 4);
  // File 2 has directory 0, so its name is printed without one.
  unit += "\x03" + uleb(3) + uleb(2);
  unit += "\x09" + uleb(4) + le(0x12, 4);
  unit += std::string("\x04\x00", 2);
  // The zero flags byte means no line table offset and no opcode table, so the first record
  // follows at once.
  std::string flat = le(4, 2) + std::string(1, '\0') + "\x02" + uleb(5) + z("X") + std::string(1, '\0');
  EXPECT_EQ(show(DWARF_ROW_MACRO, unit + flat),
            std::string(dwarf_expected::macro_unit_start) +
                " DW_MACRO_WOX_start_file - lineno: 0 filenum: 1 filename: dir/a.c\n"
            " DW_MACRO_WOX_define - lineno : 1 macro : FOO 1\n"
            " DW_MACRO_WOX_e0 - 5, 7\n"
            " DW_MACRO_WOX_define_indirect - lineno : 2 macro : BAR 2\n"
            " DW_MACRO_WOX_transparent_include - offset : 0x40\n"
            " DW_MACRO_WOX_start_file - lineno: 3 filenum: 2 filename: b.c\n"
            " DW_MACRO_WOX_undef_indirect_alt - lineno : 4 macro offset : 0x12\n"
            " DW_MACRO_WOX_end_file\n"
            "\n"
            "  Offset:                      0x30\n"
            "  Version:                     4\n"
            "  Offset size:                 4\n"
            "\n"
            " DW_MACRO_WOX_undef - lineno : 5 macro : X\n"
            "\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(err, "");
}

TEST_F(Macros, ErrorsThatEndTheExtensionDisplay) {
  struct error_case {
    std::string bytes;
    const char *message;
  };
  // The third byte holds the flags. With 4 an opcode table follows: one entry for opcode e0, its
  // argument count and their forms. With 0 there is no table, so e1 is unknown. The second case
  // has a record but no closing zero.
  const error_case cases[] = {
      {le(5, 2) + std::string(1, '\0'), "Only WOX extension to DWARF 4 of .debug_macro is currently supported.\n"},
      {le(4, 2) + std::string(1, '\0') + "\x04", ".debug_macro section not zero terminated\n"},
      {le(4, 2) + "\x04\x01\xe0" + uleb(1) + "\x01" + std::string(1, '\0'), "Invalid extension opcode form DW_FORM_addr\n"},
      {le(4, 2) + std::string(1, '\0') + "\xe1" + std::string(1, '\0'), " Unknown macro opcode e1 seen\n"},
      // A count of arguments far beyond the section meets its end first.
      {le(4, 2) + "\x04\x01\xe0" + uleb(1u << 30) + "\x0b\x0b", "Invalid extension opcode form DW_FORM value: 0\n"},
  };
  for (const error_case &c : cases) {
    test_host::reset();
    show(DWARF_ROW_MACRO, c.bytes);
    EXPECT_NE(err.find(c.message), std::string::npos) << c.message << err;
    EXPECT_EQ(result, 0) << c.message;
  }
  // Going on after this one; the file number is shown without a name.
  test_host::reset();
  // Without a line table offset file number 1 cannot be looked up. That costs a warning only: the
  // display still returns 1.
  std::string out = show(DWARF_ROW_MACRO, le(4, 2) + std::string(1, '\0') + "\x03" + uleb(0) + uleb(1) + std::string(1, '\0'));
  EXPECT_NE(err.find("DW_MACRO_WOX_start_file used, but no .debug_line offset provided.\n"), std::string::npos) << err;
  EXPECT_NE(out.find(" DW_MACRO_WOX_start_file - lineno: 0 filenum: 1\n"), std::string::npos) << out;
  EXPECT_EQ(result, 1);
}

TEST_F(Macros, StandardRecords) {
  EXPECT_EQ(show(DWARF_ROW_MACINFO, std::string(6, '\0')), "Contents of the .debug_macinfo section:\n\n");
  // Type 0x07 leaves nothing in the output and the walk goes on with 0x04. The last record has no
  // NUL, so its text runs to the end of the section.
  std::string records = "\x03" + uleb(0) + uleb(1) + "\x01" + uleb(1) + z("FOO 1") + "\x02" + uleb(2) + z("FOO") +
                        std::string("\x07\x04", 2) + "\xff" + uleb(9) + z("vendor") + "\x01" + uleb(3) + "NONUL";
  EXPECT_EQ(show(DWARF_ROW_MACINFO, records),
            "Contents of the .debug_macinfo section:\n\n"
            " DW_MACINFO_start_file - lineno: 0 filenum: 1\n"
            " DW_MACINFO_define - lineno : 1 macro : FOO 1\n"
            " DW_MACINFO_undef - lineno : 2 macro : FOO\n"
            " DW_MACINFO_end_file\n"
            " DW_MACINFO_vendor_ext - constant : 9 string : vendor\n"
            " DW_MACINFO_define - lineno : 3 macro : NONUL\n");
  EXPECT_EQ(result, 1);
}

// This test is outside the fixture, so it sets the field reader, loads the row and resets the host
// itself.
TEST(DwarfLineFileName, LookupsInTheLineTable) {
  elf_read_field = elf_read_field_le;
  test_host::give(DWARF_ROW_LINE, line_table());
  ASSERT_TRUE(dwarf_host_load_section(DWARF_ROW_LINE, nullptr));
  dwarf_line_file a = dwarf_line_file_name(0, 1);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.name, "a.c");
  EXPECT_EQ(a.directory, "dir");
  EXPECT_TRUE(dwarf_line_file_name(0, 2).directory.empty());
  // File numbers start at 1 and the table names two files, so 3 and 0 both miss. Offset 1000 lies
  // beyond the table's 48 bytes.
  EXPECT_FALSE(dwarf_line_file_name(0, 3).found);
  EXPECT_FALSE(dwarf_line_file_name(0, 0).found);
  EXPECT_FALSE(dwarf_line_file_name(1000, 1).found);
  test_host::reset();
}

}  // namespace
