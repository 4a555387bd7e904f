// The generic symbol, relocation and linker-default fillers sit in the
// slots of the simple formats' vectors; the formats that refuse keep their
// refusals.
#include "tests/zob_symbols/fixture.h"

namespace {

// Compares the function pointers held in the target vectors, without calling the functions behind
// them. Four formats must hold the generic functions in seven slots, and a mismatch prints the
// target's name. Ihex and verilog must hold something else in the slots tested for them, and the
// lookup of relocation kinds by code is compared on both ELF vectors and the binary one.
TEST(GenericSlots, SimpleFormatsUseTheGenericFillers) {
  for (const zob_target *t :
       {&zob_srec_vec, &zob_symbolsrec_vec, &zob_tekhex_vec, &zob_binary_vec}) {
    EXPECT_EQ(t->read_mini_symbols, _zob_generic_read_mini_symbols) << t->target_name;
    EXPECT_EQ(t->mini_symbol_to_symbol, _zob_generic_mini_to_symbol) << t->target_name;
    EXPECT_EQ(t->relocated_section_contents, zob_generic_get_relocated_section_contents)
        << t->target_name;
    EXPECT_EQ(t->relax_section, zob_generic_no_relax) << t->target_name;
    EXPECT_EQ(t->gc_sections, zob_generic_no_gc) << t->target_name;
    EXPECT_EQ(t->lookup_section_flags, zob_generic_no_section_flags) << t->target_name;
    EXPECT_EQ(t->merge_sections, zob_generic_no_merge) << t->target_name;
  }
  EXPECT_NE(zob_ihex_vec.read_mini_symbols, _zob_generic_read_mini_symbols);
  EXPECT_NE(zob_verilog_vec.read_mini_symbols, _zob_generic_read_mini_symbols);
  EXPECT_NE(zob_verilog_vec.relocated_section_contents,
            zob_generic_get_relocated_section_contents);
  EXPECT_NE(zob_verilog_vec.relax_section, zob_generic_no_relax);
  EXPECT_EQ(zob_elf32_little_vec.reloc_kind_by_code, zob_default_howto_for_code);
  EXPECT_EQ(zob_elf32_big_vec.reloc_kind_by_code, zob_default_howto_for_code);
  // Binary takes the generic symbol fillers above, yet its lookup of relocation kinds must differ
  // from the ELF default.
  EXPECT_NE(zob_binary_vec.reloc_kind_by_code, zob_default_howto_for_code);
}

}  // namespace
