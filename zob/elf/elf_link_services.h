// What the ELF target vectors and back-end tables take from the ELF link
// support: its records and the operations their slots point at.  The
// operations whose work comes with the ELF linker answer "Invalid operation"
// until then; the small ones are complete here.
#pragma once

#include "zob/elf/elf_backend.h"

// The link symbol and link symbol table of an ELF link; both extend the
// generic linker's records and are defined with the ELF linker.
struct zob_elf_link_entry;
// Only named here, so pointers to it can be passed around with this header alone. Code that reads
// fields of the link records, as elf_link_services.cpp does, includes
// zob/elf/link/elf_link_table.h as well.
struct zob_elf_link_table;

// Link tables and symbols.
zob_name_hash_entry *_zob_elf_link_entry_new(zob_name_hash_entry *entry, zob_name_hash *table,
                                             const char *name);
bool _zob_elf_link_table_setup(zob_elf_link_table *table, zob *output,
                               zob_hash_entry_maker maker, uint32_t entry_size, uint32_t kind);
void _zob_elf_link_table_destroy(zob_link_symbol_table *table);
bool zob_elf_enter_dynamic_symbol(zob_link_job *job, zob_link_symbol *entry);
bool _zob_elf_binds_locally(zob_link_symbol *entry, zob_link_job *job, bool calls);
// False for a symbol made local, for undefined and weak undefined ones, and for a definition whose
// section has no output section. Every other kind answers true, so a newly added kind is let in by
// default.
bool _zob_elf_symbol_goes_in_hash(zob_link_symbol *entry);
void _zob_elf_link_merge_indirect(zob_link_job *job, zob_link_symbol *direct,
                                  zob_link_symbol *indirect);
void _zob_elf_make_symbol_local(zob_link_job *job, zob_link_symbol *entry, bool forced_local);
bool _zob_elf_place_copy_in_dynbss(zob_link_symbol *entry, zob_section *dynbss);
zob_link_symbol *_zob_elf_find_archive_definition(zob *archive, zob_link_job *job,
                                                  const char *name);
// What the archive lookup answers when it fails, distinct from "absent".
extern zob_link_symbol _zob_elf_archive_lookup_error;
// Passes the question to the front end's symbol_noticed hook and returns its answer unchanged. A
// job without hooks, or without that hook, gets true.
bool _zob_elf_report_as_needed(zob_link_job *job, zob_link_symbol *symbol, zob *z,
                               uint32_t kind);
void _zob_elf_carry_link_symbol_kind(zob *z, zob_link_symbol *to, zob_link_symbol *from);

// Sections the link makes or consults.
bool _zob_elf_make_got_sections(zob *holder, zob_link_job *job);
bool _zob_elf_make_plt_sections(zob *holder, zob_link_job *job);
zob_section *_zob_elf_dynamic_reloc_section_for(zob_section *section, zob *holder,
                                                uint32_t align_power, zob *input, bool rela);
bool _zob_elf_append_dynamic_tag(zob_link_job *job, uint64_t tag, uint64_t value);
void _zob_elf_push_rel(zob *output, zob_section *section, const zob_elf_reloc_entry *record);
void _zob_elf_push_rela(zob *output, zob_section *section, const zob_elf_reloc_entry *record);
zob_elf_reloc_entry *_zob_elf_fetch_section_relocs(zob *z, zob_section *section,
                                                   void *external, zob_elf_reloc_entry *internal,
                                                   bool keep_memory);
bool _zob_elf_copy_relocs_to_output(zob *output, zob_section *input_section,
                                    zob_elf_section_header *input_header,
                                    const zob_elf_reloc_entry *relocs, zob_link_symbol **entries);
bool _zob_elf_skip_section_dynsym(zob *output, zob_link_job *job, zob_section *section);
zob_section *_zob_elf_find_kept_copy(zob_section *section, zob_link_job *job);
bool zob_elf_sections_have_same_symbols(zob_section *first, zob_section *second,
                                        zob_link_job *job);
void *_zob_elf_build_symbols_by_section_index(zob *z, uint64_t count,
                                              const zob_elf_symbol_entry *symbols);
// Has the comparator signature of qsort, as does _zob_elf_sort_by_name, so both receive pointers
// to array elements.
int _zob_elf_sort_by_section_index(const void *a, const void *b);
int _zob_elf_sort_by_name(const void *a, const void *b);
// Null means either that the file is not an ELF object or that its record holds no soname; a
// caller that must tell these apart has to check the file itself.
const char *zob_elf_soname_of(zob *z);

// Exception frames.
bool _zob_elf_output_has_eh_frame(zob_link_job *job);
bool _zob_elf_emit_eh_frame(zob *output, zob_link_job *job, zob_section *section,
                            uint8_t *contents);
// _zob_elf_output_offset_of hands over to this function for sections whose edit kind is the
// exception-frame one, passing its own offset on unchanged.
uint64_t _zob_elf_eh_frame_map_offset(zob *z, zob_link_job *job, zob_section *section,
                                      uint64_t offset);
// Answers 4, not an error, for a file that has no ELF record yet.
unsigned _zob_elf_eh_pointer_width(zob *z);
bool _zob_elf_eh_pcrel_allowed();
// The return value is the encoding and the number to store goes out through `encoded`. The
// section's output_section and output_offset both enter the subtraction, so they must be settled
// first. The output and job arguments are not read.
unsigned _zob_elf_eh_encode_pcrel(zob *output, zob_link_job *job, zob_section *section,
                                  uint64_t offset, uint64_t address, uint64_t *encoded);

// Section garbage collection.
bool _zob_elf_gc_keep_entry_points(zob *output, zob_link_job *job);
bool zob_elf_gc_mark_exported(zob_link_symbol *entry, void *argument);
bool _zob_elf_gc_mark_side_sections(zob_link_job *job, void *mark);
zob_section *_zob_elf_gc_default_mark_target(zob_section *section, zob_link_job *job,
                                             const zob_elf_reloc_entry *reloc,
                                             zob_link_symbol *entry,
                                             const zob_elf_symbol_entry *local);
bool zob_elf_gc_note_vtable_parent(zob *z, zob_section *section, zob_link_symbol *entry,
                                   uint64_t offset);
bool zob_elf_gc_note_vtable_slot(zob *z, zob_section *section, zob_link_symbol *entry,
                                 uint64_t offset);
// GOT offsets for back ends that count GOT references, and the final link
// after them.
bool zob_elf_gc_assign_got_offsets(zob *output, zob_link_job *job);
bool zob_elf_gc_final_link(zob *output, zob_link_job *job);
bool _zob_elf_gc_assign_symbol_got_offset(zob_link_symbol *entry, void *argument);

// Back-end and vector slot fillers.
bool _zob_elf_same_target_test(const zob_target *a, const zob_target *b);
// Looser than _zob_elf_same_target_test, which accepts only the identical vector. Two different
// ELF vectors pass here when their back ends share both arch_id and the reloc_target_compatible
// function, so replacing that function in one of them separates the two.
bool _zob_elf_same_reloc_family(const zob_target *a, const zob_target *b);
// Decides from the flags first and the name second. The name is compared with strcmp, so it must
// not be null unless the debugging flag is set.
unsigned _zob_elf_policy_for_discarded(zob_section *section);
// Recognises only the standard common index; any other special section index answers false.
bool _zob_elf_is_common_sym(const zob_elf_symbol_entry *entry);
// Goes together with _zob_elf_is_common_sym and _zob_elf_common_home: the index given here is the
// one the test recognises. The section argument is ignored.
uint32_t _zob_elf_index_for_common(zob_section *section);
// Hands out the address of the one shared zob_com_section whatever the argument, so the caller
// must not free it or treat it as belonging to a single file.
zob_section *_zob_elf_common_home(zob_section *section);
// Reads only the output's back end; the symbol, the input and the index have no influence on the
// size.
uint32_t _zob_elf_got_entry_bytes(zob *output, zob_link_job *job, zob_link_symbol *entry,
                                  zob *input, uint64_t symbol_index);
bool elf_link_add_object_symbols(zob *input, zob_link_job *job);
bool zob_elf_write_linked_output(zob *output, zob_link_job *job);
bool zob_elf_collect_unused_sections(zob *output, zob_link_job *job);
bool zob_elf_match_section_flags(zob_link_job *job, zob_section_flag_info *info,
                                 zob_section *section);
bool _zob_elf_feed_string_merger(zob *output, zob_link_job *job);
void _zob_elf_merge_remove_hook(zob *z, zob_section *section);
bool _zob_elf_linkonce_seen(zob *z, zob_section *section, zob_link_job *job);
