// The 32-bit class operations, the generic back end, and the ELF data of a
// descriptor: making it, copying its file flags, finding sections by index.
#include "zob/elf/elf_backend.h"
#include "zob/elf/elf_link_services.h"

// Record sizes and the routines that read and write such records, kept in one table so that shared
// code can work without knowing the class. Its class_byte and address_bits are also the answers of
// the file class and address size queries for back ends that point here.
const zob_elf_class_ops zob_elf32_class_ops = {
    .ehdr_bytes = ELF32_EHDR_SIZE,
    .phdr_bytes = ELF32_PHDR_SIZE,
    .shdr_bytes = ELF32_SHDR_SIZE,
    .rel_bytes = ELF32_REL_SIZE,
    .rela_bytes = ELF32_RELA_SIZE,
    .sym_bytes = ELF32_SYM_SIZE,
    .dyn_bytes = ELF32_DYN_SIZE,
    .note_hdr_bytes = 13,
    .hash_word_bytes = 4,
    .rels_per_external = 1,
    .address_bits = 32,
    .file_align_power = 2,
    .class_byte = 1,
    .version_byte = 1,
    .put_program_headers = zob_elf32_put_program_headers,
    .put_headers = zob_elf32_put_headers,
    .digest_contents = zob_elf32_digest_contents,
    .put_section_relocs = zob_elf32_write_relocs,
    .get_symbol = zob_elf32_load_symbol,
    .put_symbol = zob_elf32_swap_symbol_out,
    .load_relocs = zob_elf32_load_relocs,
    .load_symbols = zob_elf32_load_symbols,
    .get_dyn = zob_elf32_load_dyn,
    .put_dyn = zob_elf32_store_dyn,
    .get_rel = zob_elf32_load_rel,
    .put_rel = zob_elf32_store_rel,
    .get_rela = zob_elf32_load_rela,
    .put_rela = zob_elf32_store_rela,
};

// The back end for 32-bit ELF files that no machine vector claims. Its zero e_machine_value makes
// core recognition yield to a vector that names the machine, and its zero arch_id lets any
// architecture be set. Page sizes of 1 ask for no page alignment. Hooks that may be absent, such
// as recognise_hook, are left out here, and callers test them before use.
const zob_elf_backend_info zob_elf32_generic_backend = {
    .arch_id = 0,
    .private_data_kind = 33,
    .e_machine_value = 0,
    .os_abi_value = 0,
    .page_size_max = 1,
    .page_size_min = 1,
    .page_size_common = 1,
    .dynamic_section_flags = 0x104103,
    .rela_to_howto = elf32_plain_set_howto,
    .rel_to_howto = elf32_plain_set_howto,
    .archive_lookup_hook = _zob_elf_find_archive_definition,
    .section_from_header_hook = _zob_elf_section_from_header,
    .section_rule_lookup_hook = _zob_elf_section_rule_for,
    .section_from_segment_hook = _zob_elf_section_from_segment,
    .skip_section_dynsym_hook = _zob_elf_skip_section_dynsym,
    .reloc_target_compatible = _zob_elf_same_target_test,
    .as_needed_notice_hook = _zob_elf_report_as_needed,
    .index_sections_hook = _zob_stub_void,
    .gc_roots_hook = _zob_elf_gc_keep_entry_points,
    .gc_dynamic_ref_hook = zob_elf_gc_mark_exported,
    .gc_reloc_target_hook = _zob_elf_gc_default_mark_target,
    .gc_extra_marks_hook = _zob_elf_gc_mark_side_sections,
    .merge_indirect_symbol_hook = _zob_elf_link_merge_indirect,
    .make_symbol_local_hook = _zob_elf_make_symbol_local,
    .write_relocs_hook = _zob_elf_copy_relocs_to_output,
    .reloc_class_hook = _zob_elf_default_reloc_class,
    .discarded_action_hook = _zob_elf_policy_for_discarded,
    .eh_pointer_width_hook = _zob_elf_eh_pointer_width,
    .eh_pcrel_allowed_hook = _zob_elf_eh_pcrel_allowed,
    .eh_lsda_pcrel_allowed_hook = _zob_elf_eh_pcrel_allowed,
    .eh_encode_address_hook = _zob_elf_eh_encode_pcrel,
    .read_from_memory_hook = zob_elf32_file_from_memory,
    .is_common_symbol_hook = _zob_elf_is_common_sym,
    .common_index_hook = _zob_elf_index_for_common,
    .common_home_section_hook = _zob_elf_common_home,
    .use_in_hash_hook = _zob_elf_symbol_goes_in_hash,
    .is_code_type_hook = _zob_elf_is_code_type,
    .function_extent_hook = _zob_elf_function_extent,
    .link_order_error_reporter = _zob_default_error_handler,
    .class_ops = &zob_elf32_class_ops,
    .got_entry_size_hook = _zob_elf_got_entry_bytes,
    .attr_section_type = SHT_OBJ_ATTRIBUTES,
    .tls_segment_align = 1,
    .stack_segment_align = 16,
    .rela_possible = true,
    .rela_by_default = true,
    .rela_for_plt_and_copy = true,
    .plt_align_power = 2,
    .make_got_symbol = true,
    .make_dynbss = true,
    .exec_stack_default = true,
};

bool _zob_elf_is_code_type(unsigned type) { return type == 2 || type == 10; }

// The tests run from the outside in, so a descriptor without a target is handled. A file of an ELF
// target counts only once its record has been made, which is what lets callers follow zob_elf_info
// after a true result.
bool zob_elf_is_elf_file(const zob *z) {
  return z->target != nullptr && z->target->flavour == zob_flavour_elf &&
         z->target->backend_data != nullptr && z->format_data != nullptr;
}

bool _zob_elf_fits_in_file(zob *z, uint64_t offset, uint64_t length) {
  uint64_t size = zob_file_size(z);
  // A size of 0 means unknown, so nothing can be ruled out and the read itself has to decide.
  if (size == 0) return true;
  // Written with a subtraction because offset + length could wrap round. For a size of 100 and an
  // offset of 90, a length of 20 is compared with the 10 bytes left and refused. The first test
  // keeps the subtraction from going below zero.
  return offset <= size && length <= size - offset;
}

// Moves the file position and does not restore it. An offset beyond the signed range, a failed
// seek and a short read all give false, and after a short read the buffer may be partly filled.
bool _zob_elf_read_at(zob *z, uint64_t offset, void *buffer, uint64_t length) {
  if (offset > static_cast<uint64_t>(INT64_MAX) ||
      zob_seek(z, static_cast<int64_t>(offset), SEEK_SET) != 0)
    return false;
  return zob_read(buffer, static_cast<int64_t>(length), z) == static_cast<int64_t>(length);
}

// Makes the ELF record of a descriptor, zeroed, so that unset pointers read as null. A back end
// that keeps more data passes a larger size and its own kind; the generic fields come first in the
// block.
bool zob_elf_alloc_file_info(zob *z, uint64_t size, uint32_t kind) {
  if (size < ZOB_ELF_FILE_INFO_SIZE) _zob_assert_fail("zob/elf", 240);
  // The record must hold the generic fields whatever the back end asked for.
  if (size < sizeof(zob_elf_file_info)) size = sizeof(zob_elf_file_info);
  auto *info = static_cast<zob_elf_file_info *>(zob_alloc_zeroed(z, size));
  if (info == nullptr) return false;
  // Attached before the output record is allocated, so a failure further down leaves a descriptor
  // that has a record but no output part.
  z->format_data = info;
  info->private_data_kind = kind;
  // Only a file that may be written gets an output record. Other code, such as the program header
  // recorder and the release on close, takes a null output as the sign of a file that is only
  // read.
  if (z->direction != zob_dir_read) {
    info->output = static_cast<zob_elf_output_info *>(zob_alloc_zeroed(z, 96));
    if (info->output == nullptr) return false;
    // The block is zeroed, and 0 could pass for a real table size. This value cannot be mistaken
    // for one.
    info->output->program_header_bytes = UINT64_MAX;
  }
  return true;
}

bool zob_elf_new_file_info(zob *z) {
  // The kind comes from the back end and is stored in the record, 33 for the generic one.
  return zob_elf_alloc_file_info(z, ZOB_ELF_FILE_INFO_SIZE,
                                 zob_elf_backend(z)->private_data_kind);
}

// A core record is an ordinary object record with core data hung on it. Going through the target's
// own object maker keeps a back end's larger record, and it must run first because the core
// pointer is stored in what it makes.
bool zob_elf_new_core_info(zob *z) {
  if (!z->target->make_empty[zob_format_object](z)) return false;
  auto *core = static_cast<zob_elf_core_info *>(zob_alloc_zeroed(z, 32));
  if (core == nullptr) return false;
  zob_elf_info(z)->core = core;
  return true;
}

// Group members are linked through next_in_group, so a set link marks membership. A section
// without ELF data is in no group.
bool zob_elf_in_group_test(zob *, const zob_section *section) {
  const zob_elf_section_info *data = zob_elf_section_data(section);
  return data != nullptr && data->next_in_group != nullptr;
}

// Carries the gp value, header flags, extended OS ABI and object attributes from input to output.
// If either side is not ELF there is nothing to carry, and that counts as success.
bool _zob_elf_carry_file_flags(zob *input, zob *output) {
  if (!zob_elf_is_elf_file(input) || !zob_elf_is_elf_file(output)) return true;
  zob_elf_file_info *in = zob_elf_info(input), *out = zob_elf_info(output);
  // The first input finds flags_set false and simply gives its flags. Once they are set, an input
  // with different e_flags trips the assertion, while equal flags pass.
  if (out->output != nullptr && out->output->flags_set &&
      out->header.e_flags != in->header.e_flags)
    _zob_assert_fail("zob/elf", 1122);
  out->gp = in->gp;
  out->header.e_flags = in->header.e_flags;
  _zob_elf_keep_extended_os_abi(input, output);
  // Set only after the copy, so that the test above does not fire on the first input. An output
  // descriptor without an output record has nowhere to note it.
  if (out->output != nullptr) out->output->flags_set = true;
  // Attributes lost for want of memory must not pass as copied.
  return _zob_elf_copy_obj_attributes(input, output);
}

zob_section *zob_elf_section_by_index(zob *z, uint32_t index) {
  const zob_elf_file_info *info = zob_elf_info(z);
  // Valid indexes run from 0 to section_count - 1. The range is checked before the array is
  // touched, so an index taken from file data can be passed in directly and gives null when it is
  // too large.
  if (info == nullptr || index >= info->section_count || info->section_headers == nullptr)
    return nullptr;
  return info->section_headers[index]->section;
}
