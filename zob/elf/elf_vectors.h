// What every 32-bit ELF vector shares.
#pragma once

#include "zob/elf/elf_backend.h"
#include "zob/elf/elf_link_services.h"

// Builds a 32-bit ELF target vector by value, in a constant expression where the arguments allow
// it. It starts from the defaults for the byte order and then overwrites slots, so a slot not
// assigned here keeps its default. Callers reach the symbol and relocation readers through these
// slots in pairs: a size slot gives the bytes for a pointer array, then a fill slot writes it,
// null-terminated.
constexpr zob_target _zob_elf32_target(const char *name, zob_byte_order order,
                                       const zob_elf_backend_info *backend) {
  zob_target t = _zob_default_target(order);
  t.target_name = name;
  t.flavour = zob_flavour_elf;
  t.object_flag_mask = 0x181ff;
  t.section_flag_mask = 0x3c1a13f;
  t.archive_pad_char = '/';
  t.archive_name_max = 15;

  t.recognize[zob_format_object] = zob_elf32_recognise_object;
  t.make_empty[zob_format_object] = zob_elf_new_file_info;
  t.write_out[zob_format_object] = _zob_elf_write_file;
  t.write_out[zob_format_core] = _zob_elf_write_core_file;
  t.set_section_contents = _zob_elf_put_section_bytes;
  t.headers_size = _zob_elf_header_bytes;
  t.make_empty[zob_format_core] = zob_elf_new_core_info;
  t.recognize[zob_format_core] = zob_elf32_recognise_core;
  t.core_failing_command = zob_elf_core_command;
  t.core_failing_signal = zob_elf_core_signal;
  t.core_matches_program = zob_elf_core_matches_program;
  t.core_process_id = zob_elf_core_process_id;
  t.drop_cached_info = _zob_free_cached_info;
  t.section_created = _zob_elf_section_created;
  t.get_section_contents = _zob_generic_section_contents;
  t.copy_private_file_data = _zob_elf_carry_file_flags;
  t.prepare_private_section_data = _zob_elf_carry_section_setup;
  t.copy_private_section_data = _zob_elf_carry_section_fields;
  t.copy_private_symbol_data = _zob_elf_carry_symbol_fields;
  t.copy_private_header_data = _zob_elf_carry_over_segments;
  t.synthetic_symbols = _zob_elf_make_plt_symbols;
  t.print_private_file_data = _zob_elf_print_file_data;
  t.update_map_timestamp = _zob_stub_true;
  _zob_archive_set_slots(t);
  // Assigned after the archive slots are set, so this value stands whatever that call stored.
  t.release_on_close = _zob_elf_release_file;

  // Entry 0 of the table is not returned, so its place pays for the terminator: 5 entries give 40
  // bytes, for 4 symbols and the null.
  t.symbol_table_size = _zob_elf_symbol_table_bound;
  t.fill_symbol_table = _zob_elf_list_symbols;
  // Allocates a whole ELF record and returns the symbol inside it; zob_elf_symbol_record_of casts
  // back, so a bare symbol here would break it.
  t.new_symbol = _zob_elf_new_symbol;
  t.print_symbol = zob_elf_describe_symbol;
  t.symbol_info = _zob_elf_symbol_info;
  t.set_arch_mach = _zob_elf_set_machine;
  t.line_numbers = _zob_elf_get_lineno;
  t.find_nearest_line = _zob_elf_nearest_source_line;
  t.find_nearest_line_discriminator = _zob_elf_nearest_source_line_ex;
  t.symbol_source_line = _zob_elf_symbol_source_line;
  t.find_inliner_info = _zob_elf_inliner_at;
  t.reloc_table_size = _zob_elf_reloc_table_bound;
  t.fill_reloc_table = _zob_elf_list_relocs;
  t.dynamic_symbol_table_size = _zob_elf_dynamic_symbol_bound;
  t.fill_dynamic_symbol_table = _zob_elf_list_dynamic_symbols;
  // Sums the REL and RELA sections linked to the dynamic symbol table, plus one terminator: 2 and
  // 3 records give 48 bytes.
  t.dynamic_reloc_table_size = _zob_elf_dynamic_reloc_bound;
  t.fill_dynamic_reloc_table = _zob_elf_list_dynamic_relocs;

  t.copy_link_symbol_type = _zob_elf_carry_link_symbol_kind;
  t.gc_sections = zob_elf_collect_unused_sections;
  t.lookup_section_flags = zob_elf_match_section_flags;
  t.merge_sections = _zob_elf_feed_string_merger;
  t.is_group_section = zob_elf_in_group_test;
  t.section_already_linked = _zob_elf_linkonce_seen;
  // Only the pointer is kept, so the backend must outlive the vector.
  t.backend_data = backend;
  return t;
}
