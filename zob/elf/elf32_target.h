// What every 32-bit ELF vector shares.
#pragma once

#include "zob/target_defaults.h"

// The ELF class code takes over these slots as it arrives:
//   recognize[object], recognize[core]: ELF object and core recognition;
//   make_empty[object], write_out[object], make_empty[core], write_out[core],
//     release_on_close (its close hook calls the archive one), section_created, the private-data slots 35-42, the
//     core queries 43-46
//   symbol and line slots 58-69, dynamic slots 96-100
//   reloc_table_size, fill_reloc_table, set_arch_mach, set_section_contents,
//     headers_size, the linker slots 81-95, backend_data
constexpr zob_target _zob_elf32_target(const char *name, zob_byte_order order) {
  zob_target t = _zob_default_target(order);
  t.target_name = name;
  t.flavour = zob_flavour_elf;
  t.object_flag_mask = 0x181ff;
  t.section_flag_mask = 0x3c1a13f;
  t.archive_pad_char = '/';
  t.archive_name_max = 15;
  t.drop_cached_info = _zob_free_cached_info;
  t.get_section_contents = _zob_generic_section_contents;
  t.update_map_timestamp = _zob_stub_true;
  _zob_archive_set_slots(t);
  return t;
}
