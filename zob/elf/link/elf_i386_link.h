// The i386 extension of the ELF link symbol table, its entries, and the
// link hooks of the five i386 back ends: relocation scan, TLS transitions,
// garbage-collection sweep, indirect merging, dynamic-symbol placement and
// the sizing of the dynamic sections.
#pragma once

#include "utility/arena.h"
#include "utility/hash_table.h"
#include "zob/elf/elf_i386.h"
#include "zob/elf/link/elf_ifunc_sections.h"

// The kind of a symbol's GOT entry, a bit set.
enum i386_tls_kind : uint8_t {
  TLSK_NONE = 0,
  TLSK_PLAIN = 1,
  TLSK_GD = 2,
  TLSK_IE = 4,
  TLSK_IE_POS = 5,
  TLSK_IE_NEG = 6,
  TLSK_IE_BOTH = 7,
  TLSK_DESC = 8,
  TLSK_GD_DESC = 10,
};

inline bool i386_tls_gd_like(uint8_t kind) { return kind == TLSK_GD || kind == TLSK_GD_DESC; }
inline bool i386_tls_desc_like(uint8_t kind) { return kind == TLSK_DESC || kind == TLSK_GD_DESC; }
inline bool i386_tls_ie_kind(uint8_t kind) { return (kind & TLSK_IE) != 0; }

// Bits of the link job's DT_FLAGS word set here.
constexpr uint64_t ZOB_DF_TEXTREL = 0x4;
constexpr uint64_t ZOB_DF_STATIC_TLS = 0x10;

struct elf_i386_link_entry {
  zob_elf_link_entry base;
  elf_dyn_reloc_tally *dyn_relocs;
  uint8_t tls_type;  // i386_tls_kind
  int64_t tlsdesc_got;  // offset in ".got.plt" of the descriptor, -1 none
};

struct elf_i386_link_table {
  zob_elf_link_table base;
  zob_section *dynbss;
  zob_section *rel_bss;  // only for an output that is not shared
  zob_section *plt_eh_frame;
  // A count while relocations are scanned, then the GOT offset of the
  // shared local-dynamic pair (-1 none).
  int64_t tls_ld_got;
  uint64_t jump_table_size;
  zob_elf_local_symbol_cache local_cache;
  zob_link_symbol *tls_module_base;
  // Records standing for local indirect functions, keyed by (id of the
  // input's first section, symbol index), in their own arena.
  hash_table *local_ifuncs;
  arena *local_arena;
  zob_section *plt_unloaded_rel;
  uint64_t next_tlsdesc_index;
  uint64_t next_jump_slot_index;
  uint64_t next_irelative_index;
};

inline elf_i386_link_entry *elf_i386_entry(zob_link_symbol *symbol) {
  return reinterpret_cast<elf_i386_link_entry *>(symbol);
}

// The entry an indirect or warning entry stands for, followed to its end
// (a bounded walk: a hostile chain must not hang the link).
zob_link_symbol *elf_i386_real_entry(zob_link_symbol *entry);

// The name of a local symbol of an input, read through the table's cache;
// "*unknown*" when it cannot be read.
const char *elf_i386_local_name(elf_i386_link_table *table, zob *input, uint64_t index);

// The job's table when it is an i386 one, else null.
elf_i386_link_table *elf_i386_job_table(const zob_link_job *job);

zob_link_symbol_table *elf_i386_new_link_table(zob *output);
void elf_i386_free_link_table(zob_link_symbol_table *table);
zob_name_hash_entry *elf_i386_link_entry_new(zob_name_hash_entry *entry, zob_name_hash *table,
                                             const char *name);
uint32_t elf_i386_local_hash(const void *record);
int elf_i386_local_same(const void *record, const void *key);
elf_i386_link_entry *elf_i386_local_entry(elf_i386_link_table *table, zob *input,
                                          const zob_elf_reloc_entry *reloc, bool create);

// The three local-symbol arrays of an input (GOT counts or offsets,
// descriptor offsets, GOT kinds), made zeroed on first need; false when
// the input has none and `create` is off, or memory runs out.
struct i386_local_arrays {
  int64_t *got;
  int64_t *tlsdesc_got;
  uint8_t *tls_kinds;
  uint64_t count;
};
bool elf_i386_local_arrays(zob *input, bool create, i386_local_arrays *arrays);

// The bytes of an input section as a link reads them, cached on the
// section's ELF data (its header's contents) once read when the section
// allows; null when they cannot be read.
uint8_t *elf_i386_section_bytes(zob *input, zob_section *section);
bool elf_i386_section_bytes_cacheable(const zob_section *section);

// The relocation types a thread-local access model change may rewrite; the
// check below passes every other type unread, so scans skip the call.
inline bool elf_i386_tls_transition_type(uint32_t type) {
  constexpr uint64_t types = uint64_t{1} << R_386_TLS_GD | uint64_t{1} << R_386_TLS_GOTDESC |
                             uint64_t{1} << R_386_TLS_DESC_CALL | uint64_t{1} << R_386_TLS_IE_32 |
                             uint64_t{1} << R_386_TLS_IE | uint64_t{1} << R_386_TLS_GOTIE |
                             uint64_t{1} << R_386_TLS_LDM;
  static_assert(R_386_TLS_DESC_CALL < 64 && R_386_TLS_GOTDESC < 64 && R_386_TLS_IE_32 < 64);
  return type < 64 && ((types >> type) & 1) != 0;
}

bool elf_i386_check_tls_transition(zob_link_job *job, zob *input, zob_section *section,
                                   const uint8_t *contents, const zob_elf_section_header *symtab,
                                   zob_link_symbol **globals, uint32_t *r_type, uint8_t tls_kind,
                                   const zob_elf_reloc_entry *reloc,
                                   const zob_elf_reloc_entry *end, zob_link_symbol *entry,
                                   uint64_t symbol_index);
bool elf_i386_scan_relocs(zob *input, zob_link_job *job, zob_section *section,
                          const zob_elf_reloc_entry *relocs);
bool elf_i386_gc_sweep_hook(zob *input, zob_link_job *job, zob_section *section,
                            const zob_elf_reloc_entry *relocs);
void elf_i386_merge_indirect(zob_link_job *job, zob_link_symbol *direct,
                             zob_link_symbol *indirect);
bool elf_i386_place_dynamic_symbol(zob_link_job *job, zob_link_symbol *entry);
bool elf_i386_use_in_hash(zob_link_symbol *entry);

bool elf_i386_create_dynamic_sections(zob *holder, zob_link_job *job);
bool elf_i386_presize_sections(zob *output, zob_link_job *job);
bool elf_i386_size_symbol_dynrelocs(zob_link_symbol *entry, void *job);
bool elf_i386_allocate_local_dynrelocs(elf_i386_link_entry *entry, zob_link_job *job);
bool elf_i386_size_dynamic_sections(zob *output, zob_link_job *job);
bool elf_i386_find_readonly_dynrelocs(zob_link_symbol *entry, void *job);
