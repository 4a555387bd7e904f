// The COFF linker: its symbol table, the state of a final link, and the
// per-file and per-section steps the PE vectors' link slots run.
#pragma once

#include "zob/coff/coff_backend.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_link.h"
#include "zob/zob_merge.h"

struct coff_link_table {
  zob_link_symbol_table root;
  zob_stab_link_info stabs;
};

// Bit 0 of `coff_link_symbol::coff_flags`.
constexpr uint16_t COFF_LINK_PE_SECTION = 0x1;

struct coff_link_symbol {
  zob_link_symbol root;
  int64_t output_index;  // -1 not written; -2 an output relocation needs it
  uint16_t type;
  uint8_t storage_class;
  uint8_t aux_count;
  zob *aux_file;
  coff_aux_record *aux;
  uint16_t coff_flags;
};

struct coff_tag_element {
  coff_tag_element *next;
  const char *name;
  uint16_t type;
  uint64_t tag_index;
};

struct coff_tag_type {
  coff_tag_type *next;
  uint8_t storage_class;
  int64_t output_index;
  coff_tag_element *elements;
};

struct coff_tag_merge_entry {
  zob_name_hash_entry root;
  coff_tag_type *types;
};

// Relocations of one output section of a relocatable link.
struct coff_reloc_store {
  coff_reloc_record *records;
  coff_link_symbol **pending;
};

struct coff_final_link_state {
  zob_link_job *job;
  zob *output;
  bool global_to_static;
  bool failed;
  zob_strtab_builder *strings;
  coff_reloc_store *store;  // section count + 1 entries, relocatable links only
  int64_t last_file_index;
  coff_native_symbol last_file;
  int64_t last_bf_index;
  coff_aux_record last_bf;
  zob_name_hash tags;
  bool tags_ready;
  // Scratch buffers sized for the largest input.
  coff_native_symbol *internal_symbols;
  zob_section **symbol_sections;
  int64_t *output_indexes;
  uint8_t *output_entries;
  uint8_t *line_buffer;
  uint8_t *contents;
  uint64_t contents_size;
  uint8_t *external_relocs;
  coff_reloc_record *internal_relocs;
  uint64_t symbol_capacity;
  uint64_t max_lines, max_relocs;
  bool long_names_used;
};

inline coff_link_table *coff_table_of(zob_link_job *job) {
  return reinterpret_cast<coff_link_table *>(job->symbols);
}
inline coff_link_symbol **coff_link_entries(zob *z) {
  return static_cast<coff_link_symbol **>(pe_data_of(z)->link_entries);
}
inline bool coff_is_pe_file(zob *z) {
  return z->target->flavour == zob_flavour_coff && z->format_data != nullptr &&
         pe_data_of(z)->pe != 0;
}

inline bool coff_defined_kind(const zob_link_symbol *entry) {
  return entry->kind == ZOB_LSYM_DEFINED || entry->kind == ZOB_LSYM_DEFWEAK;
}
inline bool coff_keep_name(zob_link_job *job, const char *name) {
  return job->keep_list != nullptr &&
         zob_hash_find(job->keep_list, name, false, false) != nullptr;
}

// The symbol table and symbol adding.
zob_name_hash_entry *coff_link_symbol_entry_new(zob_name_hash_entry *entry, zob_name_hash *table,
                                                const char *name);
zob_name_hash_entry *coff_decoration_entry_new(zob_name_hash_entry *entry, zob_name_hash *table,
                                               const char *name);
bool coff_link_table_setup(coff_link_table *table, zob *z);
zob_link_symbol_table *coff_link_table_new(zob *z);
bool coff_link_take_file(zob *z, zob_link_job *job);
bool coff_link_add_symbols(zob *z, zob_link_job *job);
bool coff_link_member_needed(zob *member, zob_link_job *job, bool *needed);
// The link-time edit of an object's ".stab" sections against the link's
// shared string table, and the writing of an edited section's contents.
bool coff_link_edit_stabs(zob *z, zob_link_job *job);
bool coff_link_write_section(zob *output, zob_link_job *job, zob_section *s, uint8_t *contents);
bool coff_linkonce_check(zob *z, zob_section *section, zob_link_job *job);

// The final link.
bool coff_link_finish(zob *output, zob_link_job *job);
bool _zob_coff_write_global_sym(coff_link_symbol *entry, coff_final_link_state *state);
bool coff_write_task_global_sym(zob_link_symbol *entry, void *data);
bool _zob_coff_reloc_link_order(zob *output, coff_final_link_state *state, zob_section *section,
                                zob_link_order_entry *order);
bool _zob_coff_link_input_zob(coff_final_link_state *state, zob *input);
// The local symbols of every non-COFF input, after the COFF inputs' symbols.
bool coff_link_write_foreign_locals(zob *output, coff_final_link_state *state);
// The directive words of a ".drectve" section, applied to the input and output.
void coff_apply_directives(zob *input, zob *output, const uint8_t *text, uint64_t size);

// Relocating an input section.
const zob_howto *coff_i386_howto_for_reloc_type(zob *input, zob_section *section,
                                                coff_reloc_record *record, zob_link_symbol *link,
                                                coff_native_symbol *native, int64_t *addend);
bool coff_i386_relocate_input_section(zob *output, zob_link_job *job, zob *input,
                                      zob_section *section, uint8_t *contents,
                                      coff_reloc_record *records, coff_native_symbol *symbols,
                                      zob_section **sections);
bool _zob_coff_generic_relocate_section(zob *output, zob_link_job *job, zob *input,
                                        zob_section *section, uint8_t *contents,
                                        coff_reloc_record *records, coff_native_symbol *symbols,
                                        zob_section **sections);
