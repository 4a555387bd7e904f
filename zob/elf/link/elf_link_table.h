// The link symbol table of an ELF link and its entries.  Both extend the
// generic linker's records, which come first.
#pragma once

#include "zob/elf/elf_link_services.h"
#include "zob/zob_link.h"
#include "zob/zob_merge.h"

// The table kind of an ELF link table; the generic table has 0.
constexpr uint32_t ZOB_LINK_TABLE_ELF = 1;
// Private kinds of the tables' target extensions.
constexpr uint32_t ZOB_ELF_LINK_KIND_I386 = 10;
constexpr uint32_t ZOB_ELF_LINK_KIND_GENERIC = 33;

// Symbol visibility, the low two bits of st_other.
enum : uint8_t {
  ZOB_ELF_VIS_DEFAULT = 0,
  ZOB_ELF_VIS_INTERNAL = 1,
  ZOB_ELF_VIS_HIDDEN = 2,
  ZOB_ELF_VIS_PROTECTED = 3,
};
constexpr uint8_t ZOB_ELF_STT_OBJECT = 1;
constexpr uint8_t ZOB_ELF_STT_WOX_IFUNC = 10;

// A bit of `zob_link_symbol::flags` set on every ELF entry, so operations
// handed only entries can tell them from a generic table's smaller ones.
constexpr uint32_t ZOB_ELF_LSYM_ELF_ENTRY = 1u << 31;

struct zob_elf_link_entry;

// A virtual table's record for section garbage collection.
// `used` points one flag past the start of the array, so that used[-1] is
// the "propagation done" flag; `allocation` is the array's block when the
// table owns one (null while it shares its parent's), freed with the table.
struct zob_elf_vtable_info {
  uint64_t size;  // bytes of the table the flags cover
  uint32_t *used;
  uint32_t *allocation;
  zob_elf_link_entry *parent;  // null none recorded, -1 no parent
  uint32_t slot_shift;         // log2 of the slot size (the file alignment)
};

// The failure flag of the walks over the virtual-table records.
struct zob_elf_gc_vtable_walk {
  bool failed;
};

struct zob_elf_link_entry {
  zob_link_symbol base;
  int64_t output_index;   // -1 none, -2 wanted by a relocation
  int64_t dynamic_index;  // -1 none
  // Reference counts while symbols are added, offsets after sizing.
  int64_t got;
  int64_t plt;
  uint64_t size;
  uint8_t type;
  uint8_t other;
  uint8_t target_internal;
  bool referenced_by_object : 1;
  bool defined_by_object : 1;
  bool referenced_by_shared : 1;
  bool defined_by_shared : 1;
  bool strong_object_reference : 1;
  bool dynamic_adjusted : 1;
  bool needs_copy : 1;
  bool wants_plt : 1;
  bool seen_outside_elf : 1;
  bool version_hidden : 1;
  bool made_local : 1;
  bool marked_dynamic : 1;
  bool gc_kept : 1;
  bool non_got_reference : 1;
  bool shared_definition_seen : 1;
  bool strong_shared_reference : 1;
  bool address_compared : 1;
  bool unique_global : 1;
  uint64_t dynamic_string;
  // Only ever an entry: the next weak shared definition of an input, then
  // the strong entry this one aliases.
  zob_elf_link_entry *weak_alias;
  void *version;
  zob_elf_vtable_info *vtable;
  // The name's hash during dynamic sizing; kept apart from `weak_alias` so
  // that no code is followed as a pointer.
  uint64_t hash_code;
};
static_assert(sizeof(zob_elf_link_entry) == 144);

struct zob_elf_needed_entry {
  zob_elf_needed_entry *next;
  zob *by;
  const char *name;
};

struct zob_elf_loaded_entry {
  zob_elf_loaded_entry *next;
  zob *input;
};

struct zob_elf_eh_frame_link_state;
struct zob_elf_local_dynamic_entry;

struct zob_elf_link_table {
  zob_link_symbol_table base;
  uint32_t private_data_kind;
  uint32_t dynamic_sections_created;
  uint32_t relocatable_executable;
  zob *dynamic_holder;
  int64_t initial_got;
  int64_t initial_plt;
  int64_t initial_got_offset;
  int64_t initial_plt_offset;
  uint64_t dynamic_symbol_count;
  zob_elf_strpool *dynstr_pool;
  uint64_t bucket_count;
  zob_elf_needed_entry *needed;
  zob_section *text_index_section;
  zob_section *data_index_section;
  zob_elf_link_entry *got_symbol;
  zob_elf_link_entry *plt_symbol;
  zob_elf_link_entry *dynamic_symbol;
  zob_merge_info *merge_state;
  void *stab_state;
  zob_elf_eh_frame_link_state *eh_frame_state;
  zob_elf_local_dynamic_entry *local_dynamic;
  zob_elf_needed_entry *runpath;
  zob_section *tls_section;
  uint64_t tls_size;
  zob_elf_loaded_entry *loaded;
  zob_section *got_section;
  zob_section *got_plt_section;
  zob_section *got_reloc_section;
  zob_section *plt_section;
  zob_section *plt_reloc_section;
  zob_section *ifunc_got_plt_section;
  zob_section *ifunc_plt_section;
  zob_section *ifunc_plt_reloc_section;
  zob_section *ifunc_reloc_section;
};

// The job's table as an ELF table, or null when it is another kind.
inline zob_elf_link_table *zob_elf_job_table(const zob_link_job *job) {
  zob_link_symbol_table *table = job->symbols;
  if (table == nullptr || table->kind != ZOB_LINK_TABLE_ELF) return nullptr;
  return reinterpret_cast<zob_elf_link_table *>(table);
}

inline zob_elf_link_entry *zob_elf_entry(zob_link_symbol *symbol) {
  return reinterpret_cast<zob_elf_link_entry *>(symbol);
}

zob_link_symbol_table *_zob_elf_link_table_new(zob *z);
// Link-table walk callbacks of section gc's virtual-table step; the second
// takes a `zob_elf_gc_vtable_walk`.
bool _zob_elf_gc_propagate_vtable_use(zob_link_symbol *entry, void *argument);
bool _zob_elf_gc_clear_unused_vtable_relocs(zob_link_symbol *entry, void *argument);
// Frees the flag arrays of every entry's virtual-table record; a back end
// with entries of its own outside the table frees theirs with the second.
void _zob_elf_gc_free_vtable_records(zob_link_symbol_table *table);
void _zob_elf_gc_free_vtable_record(zob_elf_link_entry *entry);
void _zob_elf_mark_dynamic_by_list(zob_link_job *job, zob_link_symbol *entry,
                                   const zob_elf_symbol_entry *symbol);
bool zob_elf_symbol_is_dynamic(zob_link_symbol *entry, zob_link_job *job,
                               bool protected_not_local);
