// The slot fillers shared by the target vectors, and the vector every format
// starts from.  A format's vector copies `_zob_default_target`, sets its
// header and the slots it does differently, and is defined once, in the file
// of its format.
#pragma once

#include "zob/archive/archive_internal.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_link.h"
#include "zob/zob_relocs.h"
#include "zob/zob_symbols.h"

// The stub fillers take whatever arguments their slot has and ignore them;
// each is a template so that one name serves every slot signature.
template <class R, class... A>
R _zob_stub_fail_invalid(A...) {
  zob_set_error(zob_err_invalid_op);
  return R{};
}
template <class R, class... A>
R _zob_stub_true(A...) {
  return true;
}
template <class R, class... A>
R _zob_stub_null_invalid(A...) {
  zob_set_error(zob_err_invalid_op);
  return nullptr;
}
template <class R, class... A>
R _zob_stub_zero(A...) {
  return 0;
}
template <class R, class... A>
R _zob_stub_no_symbols(A...) {
  return 0;
}
template <class R, class... A>
R _zob_stub_minus_one_invalid(A...) {
  zob_set_error(zob_err_invalid_op);
  return -1;
}
template <class... A>
void _zob_stub_void(A...) {}

const zob_target *_zob_stub_not_this_format(zob *z);
int64_t _zob_no_relocs_table_size(zob *z, zob_section *section);
int64_t _zob_no_relocs_read(zob *z, zob_section *section, zob_reloc_entry **relocs,
                            zob_symbol **symbols);
bool _zob_no_core_matches(zob *core, zob *exec);
const char *_zob_no_core_command(zob *z);
int _zob_no_core_signal(zob *z);
int _zob_no_core_pid(zob *z);

// Section slot fillers.
bool _zob_generic_section_created(zob *z, zob_section *section);
bool _zob_generic_is_group_section(zob *z, const zob_section *section);
bool _zob_generic_discard_group(zob *z, zob_section *section);
zob_symbol *_zob_generic_new_symbol(zob *z);

// The format readers' rule for a debugging section made from a file header
// (".debug_*" or ".zdebug_*"): with ZOB_DECOMPRESS a compressed one is
// prepared to read inflated and loses the "z" of its name; with
// ZOB_COMPRESS_SECTIONS a plain one is compressed and gains it.  False when
// the section must fail.
bool _zob_section_convert_compression(zob *z, zob_section *section);

// Every slot at its generic filler, the byte-order slots reading `order`
// (the big-endian readers for a format without a byte order).  A slot
// without a generic filler holds "Invalid operation" (or the harmless true)
// until a back end fills it.
constexpr zob_target _zob_default_target(zob_byte_order order) {
  zob_target t{};
  t.archive_pad_char = ' ';
  t.archive_name_max = 16;
  t.data_byte_order = t.header_byte_order = order;

  bool little = order == zob_endian_little;
  t.data_get64 = t.header_get64 = little ? zob_get_le64 : zob_get_be64;
  t.data_get_signed64 = t.header_get_signed64 = little ? zob_get_signed_le64 : zob_get_signed_be64;
  t.data_put64 = t.header_put64 = little ? zob_put_le64 : zob_put_be64;
  t.data_get32 = t.header_get32 = little ? zob_get_le32 : zob_get_be32;
  t.data_get_signed32 = t.header_get_signed32 = little ? zob_get_signed_le32 : zob_get_signed_be32;
  t.data_put32 = t.header_put32 = little ? zob_put_le32 : zob_put_be32;
  t.data_get16 = t.header_get16 = little ? zob_get_le16 : zob_get_be16;
  t.data_get_signed16 = t.header_get_signed16 = little ? zob_get_signed_le16 : zob_get_signed_be16;
  t.data_put16 = t.header_put16 = little ? zob_put_le16 : zob_put_be16;

  for (int format = 0; format < ZOB_FORMAT_COUNT; format++) {
    t.recognize[format] = _zob_stub_not_this_format;
    t.make_empty[format] = _zob_stub_fail_invalid;
    t.write_out[format] = _zob_stub_fail_invalid;
  }
  t.make_empty[zob_format_archive] = _zob_archive_make_empty;
  t.write_out[zob_format_archive] = _zob_archive_write_contents;
  t.release_on_close = _zob_archive_close_hook;
  t.drop_cached_info = _zob_stub_true;
  t.section_created = _zob_generic_section_created;
  t.get_section_contents = _zob_stub_fail_invalid;
  t.get_section_contents_in_window = _zob_generic_get_section_contents_in_window;

  t.copy_private_file_data = _zob_stub_true;
  t.merge_private_file_data = _zob_stub_true;
  t.prepare_private_section_data = _zob_generic_prepare_private_section_data;
  t.copy_private_section_data = _zob_stub_true;
  t.copy_private_symbol_data = _zob_stub_true;
  t.copy_private_header_data = _zob_stub_true;
  t.set_private_flags = _zob_stub_true;
  t.print_private_file_data = _zob_stub_true;

  t.core_failing_command = _zob_no_core_command;
  t.core_failing_signal = _zob_no_core_signal;
  t.core_matches_program = _zob_no_core_matches;
  t.core_process_id = _zob_no_core_pid;

  t.read_symbol_map = _zob_stub_fail_invalid;
  t.read_long_name_table = _zob_stub_fail_invalid;
  t.build_long_name_table = _zob_stub_fail_invalid;
  t.truncate_member_name = _zob_stub_void;
  t.write_symbol_map = _zob_stub_fail_invalid;
  t.read_member_header = _zob_stub_null_invalid;
  t.write_member_header = _zob_stub_fail_invalid;
  t.next_member = _zob_stub_null_invalid;
  t.member_by_index = _zob_stub_null_invalid;
  t.member_stat = zob_archive_member_stat;
  t.update_map_timestamp = _zob_stub_fail_invalid;

  t.symbol_table_size = _zob_stub_minus_one_invalid;
  t.fill_symbol_table = _zob_stub_minus_one_invalid;
  t.new_symbol = _zob_generic_new_symbol;
  t.print_symbol = _zob_stub_void;
  t.symbol_info = _zob_stub_void;
  t.is_local_label_name = _zob_generic_is_local_label;
  t.is_special_symbol = _zob_stub_fail_invalid;
  t.line_numbers = _zob_stub_null_invalid;
  t.find_nearest_line = _zob_stub_fail_invalid;
  t.find_nearest_line_discriminator = _zob_no_nearest_line_discriminator;
  t.symbol_source_line = _zob_no_symbol_source_line;
  t.find_inliner_info = _zob_stub_fail_invalid;
  t.new_debug_symbol = _zob_stub_null_invalid;
  t.read_mini_symbols = _zob_generic_read_mini_symbols;
  t.mini_symbol_to_symbol = _zob_generic_mini_to_symbol;

  t.reloc_table_size = _zob_no_relocs_table_size;
  t.fill_reloc_table = _zob_no_relocs_read;
  t.reloc_kind_by_code = _zob_stub_null_invalid;
  t.reloc_kind_by_name = _zob_stub_null_invalid;
  t.set_arch_mach = zob_default_set_arch_mach;
  t.set_section_contents = _zob_stub_fail_invalid;
  t.headers_size = _zob_stub_zero;
  t.relocated_section_contents = zob_generic_get_relocated_section_contents;

  t.relax_section = zob_generic_no_relax;
  t.link_table_create = _zob_generic_linktab_new;
  t.link_table_free = _zob_generic_linktab_free;
  t.link_add_symbols = _zob_generic_link_take_object;
  t.link_symbols_only = _zob_generic_link_symbols_only;
  t.copy_link_symbol_type = _zob_stub_void;
  t.final_link = _zob_generic_link_finish;
  t.link_split_section = _zob_generic_link_no_split;
  t.gc_sections = zob_generic_no_gc;
  t.lookup_section_flags = zob_generic_no_section_flags;
  t.merge_sections = zob_generic_no_merge;
  t.is_group_section = _zob_generic_is_group_section;
  t.discard_group = _zob_generic_discard_group;
  t.section_already_linked = _zob_generic_linkonce_check;
  t.define_common_symbol = zob_generic_common_to_defined;

  t.dynamic_symbol_table_size = _zob_stub_minus_one_invalid;
  t.fill_dynamic_symbol_table = _zob_stub_minus_one_invalid;
  t.synthetic_symbols = _zob_stub_minus_one_invalid;
  t.dynamic_reloc_table_size = _zob_stub_minus_one_invalid;
  t.fill_dynamic_reloc_table = _zob_stub_minus_one_invalid;
  return t;
}

// Target lookup and recognition internals.
const zob_target *_zob_lookup_target(const char *name);
bool _zob_match_arch_for_target_part(const char *text, const char *const *list,
                                     const char **name);
// The list recognition walks: `zob_target_list`, or a test's own.
extern const zob_target *const *_zob_recognition_list;
