// The state of adding one ELF input's symbols, shared by the steps of the
// add: versions, shared libraries, the as-needed snapshot, weak aliases.
#pragma once

#include "zob/elf/link/elf_add_symbols.h"
#include "zob/elf/link/elf_output_relocs.h"

struct zob_elf_as_needed_snapshot;

struct zob_elf_add_state {
  zob *input;
  zob_link_job *job;
  zob_elf_link_table *table;  // null with a generic table
  const zob_elf_backend_info *backend;
  zob_elf_file_info *info;
  bool dynamic;
  bool add_needed;
  const zob_elf_section_header *symtab;
  zob_elf_symbol_entry *symbols;  // the globals, heap
  uint64_t count;
  uint64_t first;  // index of the first global in the symbol table
  uint8_t *versym;  // raw version words from the first global on, heap
  // Weak shared definitions, chained through `weak_alias`; the last points
  // at itself so that an entry met twice is never chained twice.
  zob_elf_link_entry *weaks;
  // Definitions of single-'@' versions, for the alias check.
  zob_elf_link_entry **queued;
  uint64_t queued_count;
  zob_elf_as_needed_snapshot *snapshot;
};

bool zob_elf_is_code_type_of(const zob_elf_backend_info *backend, unsigned type);

// Shared libraries.
bool _zob_elf_add_shared_library_data(zob_elf_add_state *st, bool *already_linked);

// Versions.
bool _zob_elf_versioned_name(zob_elf_add_state *st, uint64_t index, zob_section *section,
                             const char **name, uint32_t *vernum);
bool _zob_elf_add_default_version(zob_elf_add_state *st, zob_elf_link_entry *h,
                                  const char *name, zob_elf_symbol_entry *symbol,
                                  zob_section *section, uint64_t value, zob **old_file,
                                  bool *dynsym);
void _zob_elf_check_queued_aliases(zob_elf_add_state *st);
bool _zob_elf_find_weak_aliases(zob_elf_add_state *st);

// The as-needed snapshot: taken before the symbols come in, put back when
// the library turned out not to be needed.
bool _zob_elf_take_snapshot(zob_elf_add_state *st);
void _zob_elf_restore_snapshot(zob_elf_add_state *st);
void _zob_elf_drop_snapshot(zob_elf_add_state *st);

bool _zob_elf_add_archive_symbols(zob *archive, zob_link_job *job);
