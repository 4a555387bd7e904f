// The PE/COFF vectors: "pe-i386" for objects (the default target) and
// "pei-i386" for images and short import-library members, each with its
// COFF back-end table.
#include <cstdlib>

#include "zob/coff/coff_backend.h"
#include "zob/coff/coff_link.h"
#include "zob/zob_dwarf.h"
#include "zob/core/target_defaults.h"

namespace {

// Builds the two PE targets at compile time. One function fills a back-end table and another fills
// a target vector, both steered by an image flag, so the object and image variants differ only
// where that flag is tested. A vector points at its own table, which is how the shared COFF code
// finds the right decoders and sizes. The vectors are constant, but the tables can change at run
// time. Closing goes through a hook here that frees heap memory before handing over to the default
// one. The reloc16 slots hold stubs that abort when called.
void dummy_reloc16_extra_cases(zob *, zob_link_job *, zob_link_order_entry *, zob_reloc_entry *,
                               uint8_t *, uint32_t *, uint32_t *) {
  _zob_internal_abort("zob/coffcode", 5380, "dummy_reloc16_extra_cases");
}

// No value is returned after the abort, so that call must not come back.
int dummy_reloc16_estimate(zob *, zob_section *, zob_reloc_entry *, uint32_t, zob_link_job *) {
  _zob_internal_abort("zob/coffcode", 5366, "dummy_reloc16_estimate");
}

bool coff_print_aux_nothing(zob *, FILE *, coff_native_entry *, coff_native_entry *,
                            coff_native_entry *, uint32_t) {
  return false;
}

// Refuses whatever symbol it is given and records an invalid operation, so a caller can tell this
// from an ordinary miss.
bool no_debug_section_names(zob *, const coff_native_symbol *) {
  zob_set_error(zob_err_invalid_op);
  return false;
}

constexpr coff_backend_table pe_backend(bool image) {
  // Value-initialised, so a slot not assigned below is null or zero.
  coff_backend_table b{};
  b.aux_entry_in = pe_aux_entry_in;
  b.symbol_entry_in = _zob_pei_swap_sym_in;
  b.lineno_entry_in = pe_lineno_entry_in;
  b.aux_entry_out = pe_aux_entry_out;
  b.symbol_entry_out = pe_symbol_entry_out;
  b.lineno_entry_out = pe_lineno_entry_out;
  b.reloc_entry_out = coff_i386_reloc_entry_out;
  b.file_header_out = image ? pe_image_file_header_out : pe_object_file_header_out;
  b.optional_header_out = pe_optional_header_out;
  b.section_header_out = pe_section_header_out;
  // The image figure equals the 128-byte DOS part plus the 24 bytes of tag and file header. Image
  // recognition reads those with its own buffers instead of this size.
  b.file_header_size = image ? 152 : 20;
  // Room for 96 fixed bytes and 16 directories of 8 bytes. It is both the largest stored header
  // accepted and the size of the zeroed block it is read into.
  b.optional_header_size = 224;
  b.section_header_size = 40;
  b.symbol_entry_size = 18;
  b.aux_entry_size = 18;
  b.reloc_entry_size = 10;
  b.lineno_entry_size = 6;
  b.file_name_length = 18;
  b.long_file_names = 1;
  // Just the starting value: pe_enable_long_section_names overwrites it later.
  b.long_section_name_mode = image ? 0 : 1;
  b.enable_long_section_names = pe_enable_long_section_names;
  b.default_alignment_power = 2;
  b.names_in_string_table = 0;
  b.debug_name_prefix_length = 2;
  // The image reader skips the PE tag before decoding, so it must be paired with a buffer that
  // starts at the tag.
  b.file_header_in = image ? pe_image_file_header_in : pe_object_file_header_in;
  b.optional_header_in = pe_optional_header_in;
  b.section_header_in = image ? pe_image_section_header_in : pe_object_section_header_in;
  b.reloc_entry_in = coff_i386_reloc_entry_in;
  b.accepts_magic = coff_i386_accepts_magic;
  b.arch_from_header = coff_i386_arch_from_header;
  // The image version also keeps a copy of the decoded optional header.
  b.make_private_data = image ? pe_image_private_data_from_header : pe_make_private_data_from_header;
  b.section_flags_from_header = pe_section_flags_from_header;
  b.alignment_from_header = coff_set_alignment_hook;
  b.read_symbol_table = pe_read_symbol_table;
  b.name_in_debug_section = no_debug_section_names;
  b.link_aux_entries = nullptr;
  b.print_aux_entry = coff_print_aux_nothing;
  b.reloc16_extra_cases = dummy_reloc16_extra_cases;
  b.reloc16_estimate = dummy_reloc16_estimate;
  b.classify_symbol_kind = pe_classify_symbol;
  b.place_section_contents = image ? pe_image_place_sections : pe_object_place_sections;
  b.relocate_input_section = coff_i386_relocate_input_section;
  b.howto_for_reloc_type = coff_i386_howto_for_reloc_type;
  b.link_add_one_symbol = _zob_generic_link_add_one_symbol;
  b.output_started = coff_output_started;
  b.after_final_link = pe_after_final_link;
  return b;
}

// Taken from the default target so that pe_release_on_close can replace the slot and still call
// what it replaced. As a constant it needs no start-up code.
constexpr bool (*default_release_on_close)(zob *) =
    _zob_default_target(zob_endian_little).release_on_close;

// The heap blocks of the symbol tables and the cached relocation records
// go with the descriptor.
bool pe_release_on_close(zob *z) {
  // The cast to PE private data holds for a recognised object; for other formats, such as an
  // archive, format_data may be something else.
  if (z->format == zob_format_object && z->format_data != nullptr) {
    pe_private_data *pd = pe_data_of(z);
    // Clears the keep marks before the tables are released, as the failure path of
    // coff_recognise_common does.
    pd->keep_raw_symbols = pd->keep_strings = false;
    // The cache sits inside the private data, so it is released while that is still attached.
    _zob_dwarf_release(z, &pd->dwarf_cache);
    coff_release_symbol_tables(z);
    for (zob_section *s = z->sections; s != nullptr; s = s->next) {
      coff_section_data *data = coff_section_data_of(s);
      if (data != nullptr) {
        // The records must come from the malloc family. Freeing null is harmless, and clearing the
        // pointer keeps a second pass from freeing the block twice.
        std::free(data->relocs);
        data->relocs = nullptr;
      }
    }
  }
  // Comes last because the steps above still walk the section list and private data.
  return default_release_on_close(z);
}

constexpr zob_target pe_target(const char *name, bool image, const coff_backend_table *backend) {
  // Starts from the little-endian defaults, so a slot not set here keeps its default behaviour.
  zob_target t = _zob_default_target(zob_endian_little);
  t.target_name = name;
  t.flavour = zob_flavour_coff;
  t.object_flag_mask = 0x181bf;
  t.section_flag_mask = 0xea13f;
  // On i386 PE the C function main appears as _main in the symbol table.
  t.symbol_leading_char = '_';
  t.archive_pad_char = '/';
  // Fifteen characters plus the closing '/' fill the 16-byte name field of an archive member.
  t.archive_name_max = 15;
  t.match_priority = 0;

  t.recognize[zob_format_object] = image ? pe_image_or_ilf_recognise : coff_recognise_object;
  // Copies the slot set just above, so the order of these two lines matters.
  t.recognize[zob_format_core] = t.recognize[zob_format_object];
  t.make_empty[zob_format_object] = pe_make_private_data;
  t.write_out[zob_format_object] = image ? pe_image_write_contents : pe_object_write_contents;
  t.set_section_contents = coff_store_section_contents;
  t.headers_size = coff_headers_size;
  t.release_on_close = pe_release_on_close;
  t.section_created = pe_new_section_hook;
  t.get_section_contents = _zob_generic_section_contents;
  t.copy_private_section_data = pe_copy_section_private_data;
  t.copy_private_file_data = pe_copy_private_header;
  t.print_private_file_data = pe_print_private_header;
  t.update_map_timestamp = _zob_stub_true;
  _zob_archive_set_slots(t);

  t.symbol_table_size = coff_symtab_bound;
  t.fill_symbol_table = coff_symtab_list;
  t.new_symbol = coff_new_symbol_record;
  t.symbol_info = pe_symbol_summary;
  t.is_local_label_name = coff_i386_local_label_test;
  t.line_numbers = coff_symbol_lines;
  t.print_symbol = coff_describe_symbol;
  t.find_nearest_line = coff_nearest_line;
  t.find_nearest_line_discriminator = coff_nearest_line_with_discriminator;
  t.find_inliner_info = coff_inliner_info;
  t.new_debug_symbol = coff_new_debug_symbol;

  t.reloc_table_size = coff_reloc_bound;
  t.fill_reloc_table = coff_read_reloc_entries;
  t.reloc_kind_by_code = coff_i386_howto_for_code;
  t.reloc_kind_by_name = coff_i386_howto_by_name;
  t.set_arch_mach = coff_i386_set_arch_mach;

  t.link_table_create = coff_link_table_new;
  t.link_add_symbols = coff_link_take_file;
  t.final_link = coff_link_finish;
  t.section_already_linked = coff_linkonce_check;
  t.backend_data = backend;
  return t;
}

}  // namespace

// Mutable: enabling long section names changes them for the whole process.
coff_backend_table pe_object_backend = pe_backend(false);
// Separate from the object table, so switching long section names for one target leaves the other
// alone.
coff_backend_table pe_image_backend = pe_backend(true);

// constinit makes the build fail if pe_target stops being a constant expression. The vectors are
// thus ready before any start-up code in other files runs.
constinit const zob_target zob_pe_i386_vec = pe_target("pe-i386", false, &pe_object_backend);
constinit const zob_target zob_pei_i386_vec = pe_target("pei-i386", true, &pe_image_backend);
