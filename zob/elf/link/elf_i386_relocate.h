// The i386 link hooks of the final link: relocating input sections, TLS
// sequence rewriting, and the completion of PLT, GOT and dynamic sections.
#pragma once

#include "zob/elf/link/elf_i386_link.h"

// What the relocation of one section works with.
struct i386_reloc_state {
  zob *output;
  zob_link_job *job;
  zob *input;
  zob_section *section;
  uint8_t *contents;
  zob_elf_reloc_entry *relocs;
  zob_elf_reloc_entry *end;
  zob_elf_symbol_entry *locals;
  zob_section **local_sections;
  elf_i386_link_table *table;
  zob_elf_file_info *info;
  const zob_elf_section_header *symtab;
  bool vxworks_tls;
};

// One relocation as it is worked on.
struct i386_reloc_item {
  zob_elf_reloc_entry *rel;
  uint32_t type;
  uint64_t index;
  const zob_howto *howto;
  elf_i386_link_entry *h;  // a global, or a local indirect function's record
  const zob_elf_symbol_entry *local;
  zob_section *sec;
  uint64_t value;
  uint64_t size;
  bool unresolved;
  bool skip_next;
};

// Output address of a section's bytes (0 for none).
uint64_t i386_section_address(const zob_section *s);
uint64_t i386_got_base(const i386_reloc_state &st);
uint64_t i386_tls_base(const i386_reloc_state &st);
uint64_t i386_plt_entry_size(const i386_reloc_state &st);
zob_section *i386_section_reloc(const i386_reloc_state &st);
// A state the scan and sizing never make for consistent input but a
// crafted file can reach: reported, then "Bad value" and false.
bool i386_reached_abort(int line);

const i386_plt_templates *elf_i386_templates_of(const zob_link_job *job,
                                                const elf_i386_link_table *table);
bool elf_i386_is_vxworks(const zob_link_job *job, const elf_i386_link_table *table);

uint64_t elf_i386_tp_offset(const elf_i386_link_table *table, zob *output, uint64_t address);
bool elf_i386_relocate_tls(i386_reloc_state &st, i386_reloc_item &it, bool *done);
bool elf_i386_relocate_tls_ldm(i386_reloc_state &st, i386_reloc_item &it, bool *done);

// 1 when done, 0 on failure.
int elf_i386_relocate_section(zob *output, zob_link_job *job, zob *input, zob_section *section,
                              uint8_t *contents, zob_elf_reloc_entry *relocs,
                              zob_elf_symbol_entry *locals, zob_section **local_sections);
bool elf_i386_finish_dynamic_symbol(zob *output, zob_link_job *job, zob_link_symbol *entry,
                                    zob_elf_symbol_entry *symbol);
bool elf_i386_finish_dynamic_sections(zob *output, zob_link_job *job);
