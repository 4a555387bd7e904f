// Location expressions as one line of operations.
#include <gtest/gtest.h>

#include <string>

#include "quarrix/dwarf_display/dwarf_internal.h"
#include "quarrix/elfcomm/elfcomm.h"

namespace {

// A version of -1 stands for an expression in frame information. frame_base is the expected return
// value: 1 when the expression needs a frame base, even inside a nested one.
struct expression_case {
  std::string bytes;
  int version;
  std::string text;
  int frame_base;
};

TEST(DwarfExpressions, OperationsAndTheirEnds) {
  elf_read_field = elf_read_field_le;
  dwarf_use_i386_regnames();
  // Bytes holding a NUL need an explicit size. Decoding stops at an operation it cannot size:
  // after 0xe8 the 0x96 is not shown. The cut-off const4u reads its two remaining bytes as 0x0201,
  // 513.
  const expression_case cases[] = {
      {"\x91\x7c", 4, "DW_OP_fbreg: -4", 1},
      {std::string("\x50\x93\x04", 3), 4, "DW_OP_reg0 (eax); DW_OP_piece: 4", 0},
      {std::string("\x0e\x01\x00\x00\x00\x02\x00\x00\x00", 9), 4, "DW_OP_const8u: 1 2", 0},
      {"\x04", 4, "(Unknown location op)", 0},
      {"\xe8\x96", 4, "(User defined location op)", 0},
      {std::string("\x96\x9a\x00\x00\x00\x00", 6), -1, "DW_OP_nop; (DW_OP_call_ref in frame info)", 0},
      // The operand is cut off: what remains, and no separator.
      {"\x96\x0c\x01\x02", 4, "DW_OP_nop; DW_OP_const4u: 513", 0},
      {"\xf3\x02\x91\x08", 4, "DW_OP_WOX_entry_value: (DW_OP_fbreg: 8)", 1},
      {std::string("\x03\x10\x00\x00\x00\x75\x7f", 7), 4, "DW_OP_addr: 10; DW_OP_breg5 (ebp): -1", 0},
      {"\x9d\x08\x10", 4, "DW_OP_bit_piece: size: 8 offset: 16 ", 0},
  };
  dwarf_section_record section{".debug_info", "", nullptr, nullptr, 0, 0, 0};
  for (const expression_case &c : cases) {
    testing::internal::CaptureStdout();
    // The length must come from the string, since the bytes may contain zeros; the two 4s are the
    // address and offset sizes.
    int used = dwarf_show_location_expr(reinterpret_cast<const unsigned char *>(c.bytes.data()), 4, 4, c.version,
                                        c.bytes.size(), 0, &section);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    EXPECT_EQ(used, c.frame_base) << c.text;
  }
}

}  // namespace
