// Range lists, location lists, address ranges and public names over crafted
// sections: the unit walk collects the list offsets from a crafted
// information section first.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dwarf_bytes.h"
#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"
#include "test_host.h"

namespace {

using namespace dwarf_bytes;

// 1: the unit entry with a low pc; 2: a subprogram with a range list;
// 3: a variable with a location list; 4: a subprogram with a frame base;
// 5: one without.
const std::string list_abbrevs = abbrev_table({{1, 0x11, true, {{0x11, 0x01}}},
                                               {2, 0x2e, false, {{0x55, 0x17}}},
                                               {3, 0x34, false, {{0x02, 0x17}}},
                                               {4, 0x2e, false, {{0x40, 0x0a}}},
                                               {5, 0x2e, false, {}}});

// The values are the abbreviation codes in list_abbrevs, so a kind can be written straight into
// the entry stream. Code 1, the unit entry, is missing because info_with_refs writes it itself.
// Keep the two in step.
enum ref_kind { RANGES = 2, LOC = 3, FRAME_BASE = 4, SUBPROGRAM = 5 };

// One unit with the given base address and list references, in order.
std::string info_with_refs(std::uint32_t low_pc, const std::vector<std::pair<ref_kind, std::uint32_t>> &refs,
                           unsigned address_size = 4) {
  // The low pc must fill exactly address_size bytes or the entries after it would be misread.
  // Beyond 8 bytes the rest is zero padding: size 16 gives 8 bytes of value and 8 zeros.
  std::string entries = uleb(1) + le(low_pc, std::min(address_size, 8u)) + std::string(address_size > 8 ? address_size - 8 : 0, '\0');
  for (auto [kind, offset] : refs) {
    entries += uleb(kind);
    // The frame base is a block with a one-byte length, here 1, followed by the single operation
    // 0x55. For this kind and for SUBPROGRAM, which has no attributes, the offset in the pair is
    // ignored.
    if (kind == FRAME_BASE)
      entries += std::string("\x01\x55", 2);
    else if (kind != SUBPROGRAM)
      entries += le(offset, 4);
  }
  // The unit entry is declared with children, so a null entry has to close their list.
  entries += '\0';
  return unit(4, entries, address_size);
}

// One begin and end pair of 4-byte addresses. In the lists below (0, 0) ends a list, and a first
// value of 0xffffffff makes the second the new base address.
std::string pair4(std::uint32_t a, std::uint32_t b) { return le(a, 4) + le(b, 4); }

// A plain location entry with a one-operation expression.
std::string loc_entry(std::uint32_t begin, std::uint32_t end, const std::string &expression) {
  // The expression follows a 2-byte length, so an entry takes 10 bytes plus the expression; the
  // offsets expected below depend on this.
  return pair4(begin, end) + le(expression.size(), 2) + expression;
}

struct Lists : ::testing::Test {
  void SetUp() override {
    elf_read_field = elf_read_field_le;
    // Register names are global state; the expected texts such as "reg0 (eax)" need the i386 set.
    dwarf_use_i386_regnames();
  }
  void TearDown() override {
    test_host::reset();
    // Tests switch the check on themselves, so it is cleared here to keep it from reaching the
    // next test.
    dwarf_check_flag = 0;
  }
  // Holds the warnings of the latest show call; each call overwrites it, so check it before
  // calling show again.
  std::string err;
  // Displays one section next to an information section that refers to it. The reset at the start
  // drops the sections of an earlier call, so a test can call this repeatedly. dwarf_check_flag is
  // left as the test set it.
  std::string show(unsigned row, const std::string &info, const std::string &section, unsigned info_row = DWARF_ROW_INFO) {
    test_host::reset();
    test_host::give(info_row, info);
    // The abbreviations must go in the row that matches the information section, plain or split,
    // for its entries to be decoded.
    test_host::give(info_row == DWARF_ROW_INFO ? DWARF_ROW_ABBREV : DWARF_ROW_ABBREV_DWO, list_abbrevs);
    test_host::give(row, section);
    testing::internal::CaptureStderr();
    std::string out = test_host::show(row);
    err = testing::internal::GetCapturedStderr();
    return out;
  }
};

TEST_F(Lists, SharedRangeListPrintsOnceWithTheCheckAndTwiceWithout) {
  // Two entries refer to the same list at offset 0.
  std::string info = info_with_refs(0, {{RANGES, 0}, {RANGES, 0}});
  std::string ranges = pair4(0x10, 0x20) + pair4(0, 0);
  std::string list = "    00000000 00000010 00000020 \n    00000000 <End of list>\n";
  std::string heading = "Contents of the .debug_ranges section:\n\n    Offset   Begin    End\n";
  EXPECT_EQ(show(DWARF_ROW_RANGES, info, ranges), heading + list + list + "\n");
  // With the check on, the second reference to an offset already shown is dropped, and no overlap
  // is reported for it.
  dwarf_check_flag = 1;
  EXPECT_EQ(show(DWARF_ROW_RANGES, info, ranges), heading + list + "\n");
  EXPECT_EQ(err, "");
}

TEST_F(Lists, HolesOverlapsBaseAddressesAndEmptyRanges) {
  dwarf_check_flag = 1;
  // Lists at 0, 0x10, 0x28 (after 8 bytes of no list), 0x30 (inside the
  // one before) and 0x38.
  std::string ranges = pair4(0x10, 0x10) + pair4(0, 0) + pair4(0x30, 0x20) + pair4(0, 0) + std::string(8, '\x07') +
                       pair4(4, 8) + pair4(0, 0) + pair4(0xffffffff, 0x1000) + pair4(0, 0);
  // The references are deliberately out of order, while the output below runs by rising offset.
  // The low pc 0x400 is added to plain pairs, so 0x10 prints as 0x410.
  std::string info =
      info_with_refs(0x400, {{RANGES, 0x28}, {RANGES, 0}, {RANGES, 0x10}, {RANGES, 0x30}, {RANGES, 0x38}});
  std::string out = show(DWARF_ROW_RANGES, info, ranges);
  EXPECT_EQ(out,
            "Contents of the .debug_ranges section:\n\n    Offset   Begin    End\n"
            "    00000000 00000410 00000410 (start == end)\n"
            "    00000000 <End of list>\n"
            "    00000010 00000430 00000420 (start > end)\n"
            "    00000010 <End of list>\n"
            "    00000028 00000404 00000408 \n"
            "    00000028 <End of list>\n"
            "    00000030 <End of list>\n"
            "    00000038 ffffffff 00001000 (base address)\n"
            "    00000038 <End of list>\n\n");
  // The list at 0x10 ends at 0x20 and the next starts at 0x28, which leaves the 8 filler bytes as
  // the hole.
  EXPECT_NE(err.find("There is a hole [0x20 - 0x28] in .debug_ranges section.\n"), std::string::npos) << err;
  // The list at 0x28 ends at 0x38, but the next reference is 0x30, its own end marker. That is why
  // 0x30 prints as an empty list.
  EXPECT_NE(err.find("There is an overlap [0x38 - 0x30] in .debug_ranges section.\n"), std::string::npos) << err;
  // After a base-address entry the new base holds for the rest of its list.
  ranges = pair4(0xffffffff, 0x1000) + pair4(1, 2) + pair4(0, 0);
  out = show(DWARF_ROW_RANGES, info_with_refs(0x400, {{RANGES, 0}}), ranges);
  // 1 and 2 are added to the new base 0x1000, not to the unit's 0x400.
  EXPECT_NE(out.find("    00000000 00001001 00001002 \n"), std::string::npos) << out;
}

TEST_F(Lists, RangeListsWithoutListsOrUnits) {
  EXPECT_EQ(show(DWARF_ROW_RANGES, info_with_refs(0, {}), pair4(0, 0)), "No range lists in .debug_info section.\n");
  EXPECT_EQ(show(DWARF_ROW_RANGES, info_with_refs(0, {{RANGES, 0}}), ""), "\nThe .debug_ranges section is empty.\n");
  // The show helper always supplies an information section, so this case gives the ranges alone
  // and captures stderr by hand.
  test_host::reset();
  test_host::give(DWARF_ROW_RANGES, pair4(0, 0));
  testing::internal::CaptureStderr();
  EXPECT_EQ(test_host::show(DWARF_ROW_RANGES), "");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Unable to load/parse the .debug_info section, so cannot interpret the .debug_ranges section.\n"),
            std::string::npos);
}

TEST_F(Lists, UnitPointerSizesNoNumberIsReadIn) {
  // Size 0 holds no number and 16 is wider than the 8 bytes of the largest one.
  for (unsigned size : {0u, 16u}) {
    std::string info = info_with_refs(0, {{RANGES, 0}}, size);
    std::string out = show(DWARF_ROW_RANGES, info, pair4(0, 0));
    // The heading still appears, but no row for the list follows it.
    EXPECT_EQ(out, "Contents of the .debug_ranges section:\n\n    Offset   Begin    End\n\n");
    EXPECT_NE(err.find("Invalid address size " + std::to_string(size) + " in the .debug_ranges section"), std::string::npos)
        << err;
    info = info_with_refs(0, {{LOC, 0}}, size);
    show(DWARF_ROW_LOC, info, pair4(0, 0));
    EXPECT_NE(err.find("Invalid address size " + std::to_string(size) + " in the .debug_loc section"), std::string::npos)
        << err;
  }
}

TEST_F(Lists, LocationListsSortedOnceEachWithTheirExpressions) {
  std::string reg0 = "\x50";
  // 0x00: one entry and the end (0x13 bytes); 0x13: a base address, an
  // entry needing a frame base, an empty one and the end.
  std::string loc = loc_entry(0x10, 0x20, reg0) + pair4(0, 0);
  // The entry at 0x1b has a 2-byte expression and so takes 12 bytes, which puts the next at 0x27
  // and the end marker at 0x32. In the expression 0x7c is the signed value -4.
  loc += pair4(0xffffffff, 0x2000) + loc_entry(1, 2, "\x91\x7c") + loc_entry(4, 4, reg0) + pair4(0, 0);
  // Four bytes after the last list, which no reference covers.
  loc += std::string(4, '\0');
  // The list at 0x13 is referred to first and twice, yet it prints once and after the list at 0.
  // The plain subprogram gives the variables a scope without a frame base.
  std::string info = info_with_refs(0x100, {{SUBPROGRAM, 0}, {LOC, 0x13}, {LOC, 0}, {LOC, 0x13}});
  std::string out = show(DWARF_ROW_LOC, info, loc);
  EXPECT_EQ(out,
            "Contents of the .debug_loc section:\n\n"
            "    Offset   Begin    End      Expression\n"
            "    00000000 00000110 00000120 (DW_OP_reg0 (eax))\n"
            "    0000000b <End of list>\n"
            "    00000013 ffffffff 00002000 (base address)\n"
            "    0000001b 00002001 00002002 (DW_OP_fbreg: -4) [without DW_AT_frame_base]\n"
            "    00000027 00002004 00002004 (DW_OP_reg0 (eax)) (start == end)\n"
            "    00000032 <End of list>\n\n");
  // The first list ends at 0x13, exactly where the second starts, and the repeated reference does
  // not count as an overlap.
  EXPECT_EQ(err.find("There is a"), std::string::npos) << err;
  // The offset named is that of the first reference, not the lowest one.
  EXPECT_NE(err.find("Location lists in .debug_loc section start at 0x13\n"), std::string::npos) << err;
  EXPECT_NE(err.find("There are 4 unused bytes at the end of section .debug_loc\n"), std::string::npos) << err;
  // A frame base seen first in the same subprogram scope drops the remark.
  out = show(DWARF_ROW_LOC, info_with_refs(0, {{FRAME_BASE, 0}, {LOC, 0}}), pair4(1, 2) + le(2, 2) + "\x91\x7c" + pair4(0, 0));
  EXPECT_NE(out.find("(DW_OP_fbreg: -4)\n"), std::string::npos) << out;
}

TEST_F(Lists, LocationListsOutsideOrUnterminated) {
  std::string info = info_with_refs(0, {{LOC, 0}, {LOC, 0x40}});
  // The entry claims 9 expression bytes but one is left, so the row stops after its offset.
  std::string out = show(DWARF_ROW_LOC, info, pair4(1, 2) + le(9, 2) + "\x50");
  EXPECT_EQ(out,
            "Contents of the .debug_loc section:\n\n"
            "    Offset   Begin    End      Expression\n"
            "    00000000 \n");
  EXPECT_NE(err.find("Location list starting at offset 0x0 is not terminated.\n"), std::string::npos) << err;
  // Reading stopped at 0xa, after the 8-byte pair and the 2-byte length. The hole is measured from
  // there to the next reference, even though 0x40 lies past the section end.
  EXPECT_NE(err.find("There is a hole [0xa - 0x40] in .debug_loc section.\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Offset 0x40 is bigger than .debug_loc section size.\n"), std::string::npos) << err;
  // The section is 11 bytes long, so the byte at 0xa is left over.
  EXPECT_NE(err.find("There are 1 unused bytes at the end of section .debug_loc\n"), std::string::npos) << err;
  out = show(DWARF_ROW_LOC, info_with_refs(0, {}), pair4(0, 0));
  EXPECT_NE(err.find("No location lists in .debug_info section!\n"), std::string::npos) << err;
  // With no references nothing is read, so even a well-formed end marker counts as unused.
  EXPECT_NE(err.find("There are 8 unused bytes at the end of section .debug_loc\n"), std::string::npos) << err;
}

TEST_F(Lists, SplitLocationListKinds) {
  // In this format too a 2-byte length precedes the expression, which makes 3 bytes in all.
  std::string expression = le(1, 2) + "\x50";
  // Each entry starts with a kind byte. Kind 1 takes one index, 2 takes two indexes, 3 an index
  // and a 4-byte length, 4 two plain addresses, and 0 ends the list.
  std::string loc = std::string("\x01", 1) + uleb(2);
  loc += std::string("\x02", 1) + uleb(0) + uleb(1) + expression;
  loc += std::string("\x03", 1) + uleb(3) + le(0x10, 4) + expression;
  loc += std::string("\x04", 1) + le(0x10, 4) + le(0x20, 4) + expression;
  loc += std::string("\x00", 1);
  // The second list starts right after the first, at 2 + 6 + 9 + 12 + 1 = 30, or 0x1e.
  std::uint32_t second = static_cast<std::uint32_t>(loc.size());
  // Kind 5 is not known to the display, which prints the offset and then gives up with a warning.
  loc += std::string("\x05", 1);
  std::string info = info_with_refs(0, {{LOC, 0}, {LOC, second}});
  // Row 25 is the split location section, as the heading below shows. Numbers in brackets are
  // indexes printed as they are, not looked up as addresses.
  std::string out = show(25, info, loc, DWARF_ROW_INFO_DWO);
  EXPECT_EQ(out,
            "Contents of the .debug_loc.dwo section:\n\n"
            "    Offset   Begin    End      Expression\n"
            "    00000000      [2]          (base address selection entry)\n"
            "    00000002      [0]      [1] (DW_OP_reg0 (eax))\n"
            "    00000008      [3] 00000010 (DW_OP_reg0 (eax))\n"
            "    00000011 00000010 00000020 (DW_OP_reg0 (eax))\n"
            "    0000001d <End of list>\n"
            "    0000001e \n");
  EXPECT_NE(err.find("Unknown location list entry type 0x5.\n"), std::string::npos) << err;
}

std::string aranges_set(unsigned pointer_size, unsigned segment_size, const std::string &tuples,
                        std::uint32_t info_offset = 0, unsigned version = 2) {
  // The header is 12 bytes including the length; the four zeros bring it to 16, so that the tuples
  // start at a multiple of the tuple size, 8 or 16 bytes.
  std::string body = le(version, 2) + le(info_offset, 4) + static_cast<char>(pointer_size) +
                     static_cast<char>(segment_size) + std::string(4, '\0') + tuples;
  return le(body.size(), 4) + body;
}

TEST_F(Lists, AddressRangesAndTheirSizes) {
  std::string info = info_with_refs(0, {});
  // The second set has no (0, 0) tuple and so ends by its length alone. Its information offset
  // 0x99 is not the start of a unit, which gives a warning but does not stop the display. Both
  // lengths are 12 bytes of header and padding plus 16 of tuples, 28.
  std::string sets = aranges_set(4, 0, pair4(0x1000, 0x20) + pair4(0, 0)) +
                     aranges_set(8, 0, le(0x2000, 8) + le(0x10, 8), 0x99);
  std::string out = show(DWARF_ROW_ARANGES, info, sets);
  EXPECT_EQ(out,
            "Contents of the .debug_aranges section:\n\n"
            "  Length:                   28\n"
            "  Version:                  2\n"
            "  Offset into .debug_info:  0x0\n"
            "  Pointer Size:             4\n"
            "  Segment Size:             0\n"
            "\n    Address    Length\n"
            "    00001000 00000020 \n"
            "    00000000 00000000 \n"
            "  Length:                   28\n"
            "  Version:                  2\n"
            "  Offset into .debug_info:  0x99\n"
            "  Pointer Size:             8\n"
            "  Segment Size:             0\n"
            "\n    Address            Length\n"
            "    0000000000002000 0000000000000010 \n"
            "\n");
  EXPECT_NE(err.find(".debug_info offset of 0x99 in .debug_aranges section does not point to a CU header.\n"),
            std::string::npos)
      << err;
  struct size_case {
    unsigned pointer, segment;
    const char *message;
  };
  // The size tested is pointer plus segment: 64 + 64 is a power of two but too wide at 128, 3 is
  // not a power of two, and 0 has a message of its own.
  for (const size_case &c : {size_case{16, 0, "Invalid address size 16 in the .debug_aranges section"},
                             size_case{64, 64, "Invalid address size 128 in the .debug_aranges section"},
                             size_case{3, 0, "Pointer size + Segment size is not a power of two.\n"},
                             size_case{0, 0, "Invalid address size in .debug_aranges section!\n"}}) {
    out = show(DWARF_ROW_ARANGES, info, aranges_set(c.pointer, c.segment, std::string(64, '\x01')));
    EXPECT_NE(err.find(c.message), std::string::npos) << c.pointer << err;
    // A rejected size must stop the set before its table heading is printed.
    EXPECT_EQ(out.find("Address"), std::string::npos) << out;
  }
  out = show(DWARF_ROW_ARANGES, info, aranges_set(4, 0, "", 0, 4));
  EXPECT_NE(err.find("Only DWARF 2 and 3 aranges are currently supported.\n"), std::string::npos) << err;
}

TEST_F(Lists, PublicNames) {
  // The length comes to 10 for the header fields, 9 for main, 12 for counter and 4 for the zero
  // offset that ends the set, 35 in all.
  std::string body = le(2, 2) + le(0, 4) + le(0x40, 4) + le(0x1b, 4) + "main" + '\0' + le(0x2c, 4) + "counter" +
                     '\0' + le(0, 4);
  std::string set = le(body.size(), 4) + body;
  // Showing the set twice checks that the second is found from the length of the first.
  std::string out = show(DWARF_ROW_PUBNAMES, info_with_refs(0, {}), set + set);
  std::string shown =
      "  Length:                              35\n"
      "  Version:                             2\n"
      "  Offset into .debug_info section:     0x0\n"
      "  Size of area in .debug_info section: 64\n"
      "\n    Offset\tName\n"
      "    1b    \tmain\n"
      "    2c    \tcounter\n";
  EXPECT_EQ(out, "Contents of the .debug_pubnames section:\n\n" + shown + shown + "\n");
  EXPECT_EQ(err, "");
  // A name without its NUL ends at the section end.
  out = show(DWARF_ROW_PUBTYPES, info_with_refs(0, {}), le(100, 4) + le(2, 2) + le(0, 4) + le(0, 4) + le(5, 4) + "int");
  EXPECT_NE(out.find("    5     \tint\n"), std::string::npos) << out;
}

// Lengths and offsets far past the sections end the display at the section
// end.
TEST_F(Lists, OversizedLengthsAndOffsets) {
  // The offset lies far past the 16-byte section, so only the heading is left.
  std::string out = show(DWARF_ROW_RANGES, info_with_refs(0, {{RANGES, 0x7fffffff}}), pair4(1, 2) + pair4(0, 0));
  EXPECT_EQ(out, "Contents of the .debug_ranges section:\n\n    Offset   Begin    End\n\n");
  // 0xffffffff announces a 64-bit length. The value after it is -16 when read as signed, which is
  // how the display prints it.
  std::string huge64 = le(0xffffffff, 4) + le(0xfffffffffffffff0u, 8);
  // With 8-byte offsets the header is 12 + 2 + 8 + 1 + 1 = 24 bytes, already a multiple of the
  // 8-byte tuple, so it needs no padding.
  out = show(DWARF_ROW_ARANGES, info_with_refs(0, {}), huge64 + le(2, 2) + le(0, 8) + "\x04" + std::string(1, '\0') + pair4(5, 6));
  EXPECT_NE(out.find("  Length:                   -16\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    00000005 00000006 \n"), std::string::npos) << out;
  // In a 64-bit set the information offset, the area size and each name's offset take 8 bytes.
  out = show(DWARF_ROW_PUBNAMES, info_with_refs(0, {}), huge64 + le(2, 2) + le(0, 8) + le(0, 8) + le(7, 8) + "x");
  EXPECT_NE(out.find("    7     \tx\n"), std::string::npos) << out;
  out = show(DWARF_ROW_LOC, info_with_refs(0, {{LOC, 0xfffffff0}}), pair4(0, 0));
  EXPECT_NE(err.find("Offset 0xfffffff0 is bigger than .debug_loc section size.\n"), std::string::npos) << err;
}

}  // namespace
