// Names of DWARF codes and of registers.
#include <gtest/gtest.h>

#include <string>

#include "quarrix/dwarf_display/dwarf_display.h"

namespace {

// A null name means that the lookup must return null instead of a fallback text.
struct name_case {
  const char *(*lookup)(std::uint64_t);
  std::uint64_t code;
  const char *name;
};

// These three lookups take 32-bit codes; the wrappers narrow the argument so that they fit the
// same pointer type as the 64-bit ones.
const char *cfa(std::uint64_t code) { return dwarf_name_of_cfa_op(static_cast<std::uint32_t>(code)); }
const char *op(std::uint64_t code) { return dwarf_name_of_op(static_cast<std::uint32_t>(code)); }
const char *encoding(std::uint64_t code) { return dwarf_name_of_encoding(static_cast<std::uint32_t>(code)); }

// Unknown tags, attributes and forms give a text with the code in hex, while unknown operations,
// encodings and call frame instructions give null, which a caller has to test for. The call frame
// lookup wants the opcode without operand bits: 0x40 has a name, 0x41 has none.
TEST(DwarfNames, CodesAndFallbacks) {
  const name_case cases[] = {
      {dwarf_tag_name, 0, "DW_TAG_padding"},
      {dwarf_tag_name, 0x11, "DW_TAG_compile_unit"},
      {dwarf_tag_name, 0x2f, "DW_TAG_template_type_param"},
      {dwarf_tag_name, 0x43, "DW_TAG_template_alias"},
      {dwarf_tag_name, 0x3e, "Unknown TAG value: 3e"},
      {dwarf_tag_name, 0x4109, "DW_TAG_WOX_call_site"},
      {dwarf_at_name, 0, "DW_AT value: 0"},
      {dwarf_at_name, 0x25, "DW_AT_producer"},
      {dwarf_at_name, 0x44, "DW_AT_namelist_items"},
      {dwarf_at_name, 0x6e, "DW_AT_linkage_name"},
      {dwarf_at_name, 0x2001, "DW_AT_MIPS_fde or DW_AT_HP_unmodifiable"},
      {dwarf_at_name, 0x2130, "DW_AT_WOX_dwo_name"},
      {dwarf_at_name, 0x2f00, "Unknown AT value: 2f00"},
      {dwarf_form_name, 0, "DW_FORM value: 0"},
      {dwarf_form_name, 0x0e, "DW_FORM_strp"},
      {dwarf_form_name, 0x20, "DW_FORM_ref_sig8"},
      {dwarf_form_name, 2, "Unknown FORM value: 2"},
      {dwarf_form_name, 0x1f02, "DW_FORM_WOX_str_index"},
      {op, 0x03, "DW_OP_addr"},
      {op, 0x9f, "DW_OP_stack_value"},
      {op, 0xfc, "DW_OP_WOX_const_index"},
      {op, 0x02, nullptr},
      {op, 0xfd, nullptr},
      {encoding, 0, "DW_ATE_void"},
      {encoding, 0x10, "DW_ATE_UTF"},
      {encoding, 0x90, "DW_ATE_HP_VAX_complex_float_d"},
      {encoding, 0x87, nullptr},
      {cfa, 0x40, "DW_CFA_advance_loc"},
      {cfa, 0x41, nullptr},
      {cfa, 0x16, "DW_CFA_val_expression"},
      {cfa, 0x2e, "DW_CFA_WOX_args_size"},
      {cfa, 0xc1, nullptr},
  };
  for (const name_case &c : cases) {
    const char *name = c.lookup(c.code);
    if (c.name == nullptr)
      EXPECT_EQ(name, nullptr) << c.code;
    else
      EXPECT_STREQ(name, c.name) << c.code;
  }
  // The upper half of a code is dropped for the lookup, not for the text.
  EXPECT_STREQ(dwarf_tag_name(0x100000011ull), "DW_TAG_compile_unit");
}

// The fallback text lives in one buffer that the next unknown code overwrites, so first reads 51
// after the second call. A caller who needs both texts must copy the first.
TEST(DwarfNames, FallbacksShareOneBuffer) {
  const char *first = dwarf_tag_name(0x50);
  const char *second = dwarf_tag_name(0x51);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "Unknown TAG value: 51");
}

// The chosen table is global state, so the order of these calls matters. With true the bare name
// comes back, with false the number and then the name. A number without a name, such as 10 or 101
// in the i386 table, gives r and the number either way.
TEST(DwarfRegisters, TablesAndMachines) {
  dwarf_use_i386_regnames();
  EXPECT_STREQ(dwarf_register_name(8, false), "r8 (eip)");
  EXPECT_STREQ(dwarf_register_name(8, true), "eip");
  EXPECT_STREQ(dwarf_register_name(100, true), "k7");
  EXPECT_STREQ(dwarf_register_name(10, true), "r10");
  EXPECT_STREQ(dwarf_register_name(101, false), "r101");
  dwarf_set_regnames_for_machine(62);
  EXPECT_STREQ(dwarf_register_name(16, true), "rip");
  EXPECT_STREQ(dwarf_register_name(58, false), "r58 (fs.base)");
  dwarf_set_regnames_for_machine(40);  // keeps the choice
  EXPECT_STREQ(dwarf_register_name(16, true), "rip");
  dwarf_set_regnames_for_machine(3);
  EXPECT_STREQ(dwarf_register_name(4, false), "r4 (esp)");
}

}  // namespace
