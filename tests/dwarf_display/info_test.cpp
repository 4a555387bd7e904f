// The information walk, abbreviations, attribute values and strings over
// crafted sections given to the test host.
#include <gtest/gtest.h>

#include <string>

#include "dwarf_bytes.h"
#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"
#include "test_host.h"

namespace {

using namespace dwarf_bytes;

// DW_TAG_compile_unit with children and a name string; DW_TAG_variable
// with a data2 value.
const std::string basic_abbrevs = abbrev_table({{1, 0x11, true, {{0x03, 0x08}}}, {2, 0x34, false, {{0x0b, 0x05}}}});
const std::string basic_entries = uleb(1) + std::string("a.c\0", 4) + uleb(2) + le(0xffff, 2) + std::string(1, '\0');

struct InfoWalk : ::testing::Test {
  void SetUp() override {
    elf_read_field = elf_read_field_le;
    dwarf_use_i386_regnames();
  }
  void TearDown() override {
    test_host::reset();
    dwarf_depth_limit = -1;
    dwarf_start_offset = 0;
    dwarf_flag_loc = 0;
  }
  std::string walk(const std::string &info, const std::string &abbrevs, std::string *err = nullptr) {
    test_host::give(DWARF_ROW_INFO, info);
    test_host::give(DWARF_ROW_ABBREV, abbrevs);
    testing::internal::CaptureStderr();
    std::string out = test_host::show(DWARF_ROW_INFO);
    std::string errors = testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = errors;
    return out;
  }
};

TEST_F(InfoWalk, UnitHeaderEntriesAndZeroPadding) {
  std::string info = unit(4, basic_entries + std::string(8, '\0'));
  std::string err;
  std::string out = walk(info, basic_abbrevs, &err);
  EXPECT_EQ(out,
            "Contents of the .debug_info section:\n\n"
            "  Compilation Unit @ offset 0x0:\n"
            "   Length:        0x18 (32-bit)\n"
            "   Version:       4\n"
            "   Abbrev Offset: 0x0\n"
            "   Pointer Size:  4\n"
            " <0><b>: Abbrev Number: 1 (DW_TAG_compile_unit)\n"
            "    <c>   DW_AT_name        : a.c\t\n"
            " <1><10>: Abbrev Number: 2 (DW_TAG_variable)\n"
            "    <11>   DW_AT_byte_size   : 65535\t\n"
            " <1><13>: Abbrev Number: 0\n\n");
  EXPECT_EQ(err, "");
}

TEST_F(InfoWalk, UnsupportedVersionIsSkippedAndTheNextUnitShown) {
  std::string err;
  std::string out = walk(unit(5, basic_entries) + unit(4, basic_entries), basic_abbrevs, &err);
  EXPECT_NE(err.find("Warning: CU at offset 0 contains corrupt or unsupported version number: 5.\n"), std::string::npos)
      << err;
  EXPECT_NE(out.find("  Compilation Unit @ offset 0x14:\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" <0><1f>: Abbrev Number: 1 (DW_TAG_compile_unit)\n"), std::string::npos) << out;
}

TEST_F(InfoWalk, DepthLimitAndStartOffset) {
  // A compile unit holding a variable with children holding a variable.
  std::string abbrevs = abbrev_table({{1, 0x11, true, {}}, {2, 0x34, true, {}}, {3, 0x34, false, {}}});
  std::string entries = uleb(1) + uleb(2) + uleb(3) + std::string(1, '\0') + uleb(2) + std::string(2, '\0');
  std::string info = unit(4, entries);
  dwarf_depth_limit = 1;
  std::string out = walk(info, abbrevs);
  EXPECT_NE(out.find(" <0><b>: Abbrev Number: 1 (DW_TAG_compile_unit)\n <1><c>: ...\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("<2>"), std::string::npos) << out;
  EXPECT_EQ(out.find(": Abbrev Number: 0"), std::string::npos) << out;

  test_host::reset();
  dwarf_depth_limit = -1;
  dwarf_start_offset = 0xf;  // the second variable at level 1
  out = walk(info, abbrevs);
  EXPECT_EQ(out, " <1><f>: Abbrev Number: 2 (DW_TAG_variable)\n <2><10>: Abbrev Number: 0\n <1><11>: Abbrev Number: 0\n");
}

TEST_F(InfoWalk, BogusMarkersWarnThreeTimesThenStayQuiet) {
  if (dwarf_bogus_marker_warnings != 0) GTEST_SKIP() << "the count is process-wide";
  std::string entries = uleb(1) + std::string("a.c\0", 4) + std::string(6, '\0') + uleb(1) + std::string("b\0", 2);
  std::string err;
  walk(unit(4, entries), basic_abbrevs, &err);
  size_t count = 0;
  for (size_t at = err.find("Bogus end-of-siblings marker"); at != std::string::npos;
       at = err.find("Bogus end-of-siblings marker", at + 1))
    count++;
  EXPECT_EQ(count, 3u) << err;
  EXPECT_NE(err.find("Warning: Further warnings about bogus end-of-sibling markers suppressed\n"), std::string::npos);
  test_host::reset();
  walk(unit(4, entries), basic_abbrevs, &err);
  EXPECT_EQ(err.find("Bogus"), std::string::npos) << err;
}

TEST_F(InfoWalk, CutAndOverrunningUnits) {
  std::string info = unit(4, basic_entries);
  std::string err;
  std::string out = walk(info.substr(0, info.size() - 3), basic_abbrevs, &err);
  EXPECT_NE(err.find("Debug info is corrupted, length of CU at 0 extends beyond end of section (length = 10)\n"),
            std::string::npos)
      << err;
  test_host::reset();
  out = walk(unit(4, uleb(9)), basic_abbrevs, &err);
  EXPECT_NE(err.find("DIE at offset b refers to abbreviation number 9 which does not exist\n"), std::string::npos);
  EXPECT_NE(out.find(" <0><b>: Abbrev Number: 9\n"), std::string::npos) << out;
}

TEST_F(InfoWalk, AddressSizesTheReaderCannotTakeEndCleanly) {
  std::string abbrevs = abbrev_table({{1, 0x11, false, {{0x11, 0x01}, {0x02, 0x18}}}});
  for (unsigned size : {0u, 9u, 255u}) {
    std::string entries = uleb(1) + std::string(12, '\x01') + uleb(5) + std::string("\x03\x01\x02\x03\x04", 5);
    std::string err;
    std::string out = walk(unit(4, entries, size), abbrevs, &err);
    EXPECT_NE(out.find("DW_AT_low_pc      : 0x0"), std::string::npos) << size << out;
    EXPECT_EQ(err.find("Unhandled"), std::string::npos);
    test_host::reset();
  }
}

TEST_F(InfoWalk, FormsAndTheirTexts) {
  std::string abbrevs = abbrev_table({{1, 0x11, true,
                                       {{0x13, 0x05}, {0x13, 0x05}, {0x13, 0x05}, {0x03, 0x2a}, {0x03, 0x16},
                                        {0x03, 0x16}, {0x02, 0x06}, {0x02, 0x04}}},
                                      {2, 0x2e, true, {}},
                                      {3, 0x34, false, {{0x02, 0x18}}}});
  std::string entries = uleb(1) + le(21, 2) + le(0x8123, 2) + le(12, 2) + uleb(0x16) + uleb(0x16) + uleb(0x0e) +
                        le(0, 4) + uleb(0x08) + std::string("s\0", 2) + le(0x20, 4) + le(0xffffffff, 4) +
                        std::string(3, '\x96');
  std::string out = walk(unit(3, entries), abbrevs);
  EXPECT_NE(out.find("DW_AT_language    : 21\t(Unknown: 15)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DW_AT_language    : 33059\t(implementation defined: 8123)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DW_AT_language    : 12\t(ANSI C99)\n"), std::string::npos) << out;
  // Unknown form 42 keeps the position: the next attribute reads the same byte.
  EXPECT_NE(out.find("DW_AT_name        :\t\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DW_AT_name        : DW_FORM_indirect DW_FORM_indirect DW_FORM_strp (indirect string, offset: 0x0): <no .debug_str section>\t\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("DW_AT_name        : DW_FORM_string s\t\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DW_AT_location    : 0x20\t(location list)\n"), std::string::npos) << out;
  // A block4 length of 0xffffffff is cut at the end of the section.
  EXPECT_NE(out.find("DW_AT_location    : 4294967295 byte block: 96 96 96 \t(DW_OP_nop; DW_OP_nop; DW_OP_nop)"),
            std::string::npos)
      << out;
}

TEST_F(InfoWalk, Version4DataLocationsAndFrameBases) {
  std::string abbrevs = abbrev_table({{1, 0x11, true, {{0x02, 0x06}}}, {2, 0x2e, true, {}}, {3, 0x34, false, {{0x02, 0x18}}}});
  std::string entries = uleb(1) + le(0x20, 4) + uleb(2) + uleb(3) + uleb(2) + std::string("\x91\x7c", 2) +
                        std::string(2, '\0');
  std::string out = walk(unit(4, entries), abbrevs);
  EXPECT_NE(out.find("DW_AT_location    : 0x20\t\n"), std::string::npos) << out;
  EXPECT_NE(out.find("(DW_OP_fbreg: -4) [without DW_AT_frame_base]\n"), std::string::npos) << out;
}

TEST_F(InfoWalk, IndirectFormsAndEntryValuesDoNotNest) {
  // Thousands of indirect forms, then an entry value nested past any depth.
  std::string abbrevs = abbrev_table({{1, 0x11, false, {{0x03, 0x16}, {0x02, 0x18}}}});
  std::string nested;
  for (int i = 0; i < 2000; i++) nested = std::string("\xf3", 1) + uleb(nested.size()) + nested;
  std::string entries = uleb(1) + std::string(5000, '\x16') + uleb(0x0b) + "\x07" + uleb(nested.size()) + nested;
  std::string out = walk(unit(4, entries), abbrevs);
  EXPECT_NE(out.find("DW_FORM_data1 7\t\n"), std::string::npos);
  EXPECT_NE(out.find("DW_OP_WOX_entry_value: ("), std::string::npos);
}

TEST(Abbreviations, DisplayAndUnterminatedTables) {
  elf_read_field = elf_read_field_le;
  test_host::give(DWARF_ROW_ABBREV, abbrev_table({{1, 0x11, true, {{0x25, 0x0e}}}}));
  std::string out = test_host::show(DWARF_ROW_ABBREV);
  EXPECT_EQ(out,
            "Contents of the .debug_abbrev section:\n\n"
            "  Number TAG (0x0)\n"
            "   1      DW_TAG_compile_unit    [has children]\n"
            "    DW_AT_producer     DW_FORM_strp\n"
            "    DW_AT value: 0     DW_FORM value: 0\n\n");
  test_host::reset();
  test_host::give(DWARF_ROW_ABBREV, abbrev_table({{1, 0x11, true, {{0x25, 0x0e}}}}, false));
  testing::internal::CaptureStderr();
  test_host::show(DWARF_ROW_ABBREV);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: .debug_abbrev section not zero terminated\n"),
            std::string::npos);
  test_host::reset();
}

TEST(StringSection, SixteenBytesALine) {
  std::string bytes = "abcdefghijklmnop\x01";
  test_host::give(DWARF_ROW_STR, bytes);
  EXPECT_EQ(test_host::show(DWARF_ROW_STR),
            "Contents of the .debug_str section:\n\n"
            "  0x00000000 61626364 65666768 696a6b6c 6d6e6f70 abcdefghijklmnop\n"
            "  0x00000010 01" + std::string(6, ' ') + " " + std::string(3 * 9, ' ') + ".\n\n");
  test_host::give(DWARF_ROW_STR, "");
  EXPECT_EQ(test_host::show(DWARF_ROW_STR), "\nThe .debug_str section is empty.\n");
  test_host::reset();
}

TEST(AddressTable, UnitsSplitTheTableByTheirBases) {
  elf_read_field = elf_read_field_le;
  // Two units with address bases 0 and 0x10.
  std::string abbrevs = abbrev_table({{1, 0x11, false, {{0x2133, 0x17}}}});
  std::string info = unit(4, uleb(1) + le(0, 4)) + unit(4, uleb(1) + le(0x10, 4));
  std::string addresses;
  for (unsigned i = 0; i < 6; i++) addresses += le(0x100 + i, 4);
  test_host::give(DWARF_ROW_INFO, info);
  test_host::give(DWARF_ROW_ABBREV, abbrevs);
  test_host::give(DWARF_ROW_ADDR, addresses);
  std::string out = test_host::show(DWARF_ROW_ADDR);
  EXPECT_EQ(out,
            "Contents of the .debug_addr section:\n\n"
            "  For compilation unit at offset 0x0:\n\tIndex\tAddress\n"
            "\t0:\t00000100 \n\t1:\t00000101 \n\t2:\t00000102 \n\t3:\t00000103 \n"
            "  For compilation unit at offset 0x10:\n\tIndex\tAddress\n"
            "\t0:\t00000104 \n\t1:\t00000105 \n\n");
  test_host::reset();
}

}  // namespace
