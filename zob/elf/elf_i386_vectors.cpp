// The i386 ELF back ends and vectors: "elf32-i386" and its four variants,
// which no list names but which are built all the same.
#include "zob/elf/elf_i386.h"
#include "zob/elf/elf_vectors.h"
#include "zob/elf/link/elf_i386_link.h"
#include "zob/elf/link/elf_i386_relocate.h"

namespace {

// The values the five back ends share.  The hooks that relocate and
// complete the dynamic sections join with the final link.
constexpr zob_elf_backend_info i386_backend(uint64_t page_size,
                                            const i386_machine_extra *extra) {
  // Value initialisation leaves each slot not set below null, zero or false. The variant builders
  // copy the result and then change single fields, so a value set here reaches all five back ends.
  zob_elf_backend_info b{};
  b.arch_id = zob_arch_i386;
  // The same number that elf_i386_new_file_info passes when it allocates a file's private data;
  // the two must stay equal.
  b.private_data_kind = 10;
  // The ELF machine number of the Intel 80386; the layout step writes it to e_machine when the
  // file's architecture is known.
  b.e_machine_value = 3;
  b.page_size_max = b.page_size_min = b.page_size_common = page_size;
  b.dynamic_section_flags = 0x104103;
  b.machine_extra = extra;
  // One reader serves both record forms, because it looks only at the type in r_info and not at an
  // addend.
  b.rela_to_howto = elf_i386_set_howto;
  b.rel_to_howto = elf_i386_set_howto;
  b.prepare_section_header_hook = elf_i386_prepare_section_header;
  b.gc_reloc_target_hook = elf_i386_gc_reloc_target;
  b.make_dynamic_sections_hook = elf_i386_create_dynamic_sections;
  b.scan_relocs_hook = elf_i386_scan_relocs;
  b.place_dynamic_symbol_hook = elf_i386_place_dynamic_symbol;
  b.presize_sections_hook = elf_i386_presize_sections;
  b.size_dynamic_hook = elf_i386_size_dynamic_sections;
  b.apply_relocs_hook = elf_i386_relocate_section;
  b.complete_dynamic_symbol_hook = elf_i386_finish_dynamic_symbol;
  b.complete_dynamic_sections_hook = elf_i386_finish_dynamic_sections;
  b.gc_section_swept_hook = elf_i386_gc_sweep_hook;
  b.merge_indirect_symbol_hook = elf_i386_merge_indirect;
  b.use_in_hash_hook = elf_i386_use_in_hash;
  // Called during layout, after the basic file header fields are filled and before the section
  // headers are built. A null hook is skipped.
  b.header_fixup_hook = _zob_elf_finish_file_header;
  b.reloc_class_hook = elf_i386_reloc_class_of;
  // Also serves as an identity mark: elf_i386_plt_entry_address compares this slot with itself
  // before it casts machine_extra. A variant that put another function here would get no addresses
  // from that one.
  b.plt_entry_address_hook = elf_i386_plt_entry_address;
  b.core_status_note_hook = elf_i386_read_status_note;
  b.core_process_note_hook = elf_i386_read_process_note;
  b.archive_lookup_hook = _zob_elf_find_archive_definition;
  b.section_from_header_hook = _zob_elf_section_from_header;
  b.section_rule_lookup_hook = _zob_elf_section_rule_for;
  b.section_from_segment_hook = _zob_elf_section_from_segment;
  b.skip_section_dynsym_hook = _zob_stub_true;
  b.reloc_target_compatible = _zob_elf_same_reloc_family;
  b.as_needed_notice_hook = _zob_elf_report_as_needed;
  b.index_sections_hook = _zob_stub_void;
  b.gc_roots_hook = _zob_elf_gc_keep_entry_points;
  b.gc_dynamic_ref_hook = zob_elf_gc_mark_exported;
  b.gc_extra_marks_hook = _zob_elf_gc_mark_side_sections;
  b.make_symbol_local_hook = _zob_elf_make_symbol_local;
  b.write_relocs_hook = _zob_elf_copy_relocs_to_output;
  b.discarded_action_hook = _zob_elf_policy_for_discarded;
  b.eh_pointer_width_hook = _zob_elf_eh_pointer_width;
  b.eh_pcrel_allowed_hook = _zob_elf_eh_pcrel_allowed;
  b.eh_lsda_pcrel_allowed_hook = _zob_elf_eh_pcrel_allowed;
  b.eh_encode_address_hook = _zob_elf_eh_encode_pcrel;
  b.read_from_memory_hook = zob_elf32_file_from_memory;
  b.is_common_symbol_hook = _zob_elf_is_common_sym;
  b.common_index_hook = _zob_elf_index_for_common;
  b.common_home_section_hook = _zob_elf_common_home;
  b.is_code_type_hook = _zob_elf_is_code_type;
  b.function_extent_hook = _zob_elf_function_extent;
  b.link_order_error_reporter = _zob_default_error_handler;
  b.class_ops = &zob_elf32_class_ops;
  // Three 4-byte words at the start of the GOT. The PLT header pushes the one at offset 4 and
  // jumps through the one at offset 8, so symbol slots must start after them.
  b.got_reserved_size = 12;
  b.got_entry_size_hook = _zob_elf_got_entry_bytes;
  b.attr_section_type = SHT_OBJ_ATTRIBUTES;
  b.tls_segment_align = 1;
  b.stack_segment_align = 16;
  b.rel_possible = true;
  b.make_got_plt = true;
  b.plt_code_only = true;
  b.gc_supported = true;
  b.refcount_supported = true;
  b.make_got_symbol = true;
  b.make_dynbss = true;
  b.exec_stack_default = true;
  // A power of two: 2^4 = 16 bytes, the size of one standard PLT entry.
  b.plt_align_power = 4;
  return b;
}

// Adds the symbol hook that notices indirect functions and unique globals, which the FreeBSD,
// Solaris and NaCl builders leave unset.
constexpr zob_elf_backend_info plain_backend() {
  zob_elf_backend_info b = i386_backend(0x1000, &i386_standard_extra);
  b.link_symbol_hook = elf_i386_link_symbol_hook;
  return b;
}

constexpr zob_elf_backend_info freebsd_backend() {
  zob_elf_backend_info b = i386_backend(0x1000, &i386_standard_extra);
  // 9 is the ELF OS ABI number of FreeBSD.
  b.os_abi_value = 9;
  // This hook only forwards to the shared header function, so the OS ABI value above is what sets
  // the FreeBSD header apart.
  b.header_fixup_hook = elf_i386_freebsd_finish_header;
  return b;
}

// Shares the forwarding header hook with FreeBSD but leaves os_abi_value at zero. Thread-local
// segments are aligned to 8 bytes rather than 1.
constexpr zob_elf_backend_info sol2_backend() {
  zob_elf_backend_info b = i386_backend(0x1000, &i386_standard_extra);
  b.header_fixup_hook = elf_i386_freebsd_finish_header;
  b.tls_segment_align = 8;
  b.make_plt_symbol = true;
  return b;
}

// Uses 64 KiB pages and the NaCl PLT templates, and sets the machine number through its recognise
// hook.
constexpr zob_elf_backend_info nacl_backend() {
  zob_elf_backend_info b = i386_backend(0x10000, &i386_nacl_extra);
  b.recognise_hook = elf_i386_nacl_recognise;
  // 2^5 = 32 bytes, the size of a NaCl instruction bundle. Its PLT entries mask jump targets to
  // that boundary, so the section must start on one.
  b.plt_align_power = 5;
  return b;
}

// The VxWorks relocation writer comes with its dynamic-link support; the
// emit and after-write hooks have untyped slots that a constant table
// cannot fill, so they wait for typed slots.
constexpr zob_elf_backend_info vxworks_backend() {
  zob_elf_backend_info b = i386_backend(0x10000, &i386_vxworks_extra);
  b.link_symbol_hook = vxworks_link_symbol_hook;
  b.reloc_target_compatible = _zob_elf_same_target_test;
  // Clears the shared hook, so the layout step keeps the file header as it filled it.
  b.header_fixup_hook = nullptr;
  b.make_plt_symbol = true;
  return b;
}

// The vectors below store the addresses of these five objects, so they need static storage, and
// they must be constants for the vectors to be built at compile time.
constexpr zob_elf_backend_info i386_plain = plain_backend();
constexpr zob_elf_backend_info i386_freebsd = freebsd_backend();
constexpr zob_elf_backend_info i386_sol2 = sol2_backend();
constexpr zob_elf_backend_info i386_nacl = nacl_backend();
constexpr zob_elf_backend_info i386_vxworks = vxworks_backend();

// The vectors differ only in name, match priority and back end; the lookups, the link table
// functions and the file set-up are common.
constexpr zob_target i386_target(const char *name, uint8_t priority,
                                 const zob_elf_backend_info *backend) {
  zob_target t = _zob_elf32_target(name, zob_endian_little, backend);
  t.match_priority = priority;
  // Only the slot for object files is replaced here; the other formats keep what _zob_elf32_target
  // gave them.
  t.make_empty[zob_format_object] = elf_i386_new_file_info;
  t.is_local_label_name = elf_i386_local_label_test;
  t.reloc_kind_by_code = elf_i386_howto_for_code;
  t.reloc_kind_by_name = elf_i386_howto_for_name;
  t.link_table_create = elf_i386_new_link_table;
  t.link_table_free = elf_i386_free_link_table;
  t.link_add_symbols = elf_link_add_object_symbols;
  t.final_link = zob_elf_write_linked_output;
  return t;
}

}  // namespace

// Allocates the i386-sized file data under the kind number that the back ends declare in
// private_data_kind.
bool elf_i386_new_file_info(zob *z) {
  return zob_elf_alloc_file_info(z, i386_file_info_size, 10);
}

// constinit makes the build fail if a vector would need code at start-up, so other static
// initialisers can use the vectors in whatever order they run.
constinit const zob_target zob_elf32_i386_vec = i386_target("elf32-i386", 1, &i386_plain);
constinit const zob_target zob_elf32_i386_vxworks_vec =
    i386_target("elf32-i386-vxworks", 1, &i386_vxworks);
constinit const zob_target zob_elf32_i386_nacl_vec = i386_target("elf32-i386-nacl", 1, &i386_nacl);
constinit const zob_target zob_elf32_i386_sol2_vec = i386_target("elf32-i386-sol2", 1, &i386_sol2);
// The only one of the five with match priority 0; the others have 1.
constinit const zob_target zob_elf32_i386_freebsd_vec =
    i386_target("elf32-i386-freebsd", 0, &i386_freebsd);
