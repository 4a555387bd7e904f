// The PE/COFF vectors: "pe-i386" for objects (the default target) and
// "pei-i386" for images and short import-library members.
#include "zob/target_defaults.h"

namespace {

// What both vectors share.  The COFF operations take over these slots as the
// back end arrives:
//   recognize[object], recognize[core]: coff_recognise_object (pe-i386),
//     pe_image_or_ilf_recognise (pei-i386)
//   make_empty[object]: pe_make_private_data; write_out[object]:
//     pe_object_write_contents (pe-i386), pe_image_write_contents (pei-i386)
//   section_created: pe_new_section_hook; copy_private_file_data:
//     pe_copy_private_header; copy_private_section_data:
//     pe_copy_section_private_data; print_private_file_data: pe_print_private_header
//   symbol_table_size, fill_symbol_table, new_symbol, print_symbol,
//     symbol_info, is_local_label_name, line_numbers, new_debug_symbol: the
//     COFF symbol table; find_nearest_line, find_nearest_line_discriminator,
//     find_inliner_info: the COFF line lookup
//   reloc_table_size, fill_reloc_table, reloc_kind_by_code, reloc_kind_by_name:
//     the i386 COFF relocations; set_arch_mach: coff_i386_set_arch_mach;
//     set_section_contents, headers_size: the PE writer
//   slots 82-88, 94, 95: the COFF linker; backend_data: the COFF back-end table
constexpr zob_target pe_target(const char *name) {
  zob_target t = _zob_default_target(zob_endian_little);
  t.target_name = name;
  t.flavour = zob_flavour_coff;
  t.object_flag_mask = 0x181bf;
  t.section_flag_mask = 0xea13f;
  t.symbol_leading_char = '_';
  t.archive_pad_char = '/';
  t.archive_name_max = 15;
  t.match_priority = 0;
  t.get_section_contents = _zob_generic_section_contents;
  t.update_map_timestamp = _zob_stub_true;
  _zob_archive_set_slots(t);
  return t;
}

}  // namespace

constinit const zob_target zob_pe_i386_vec = pe_target("pe-i386");
constinit const zob_target zob_pei_i386_vec = pe_target("pei-i386");
