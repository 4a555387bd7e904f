// Adding an input's symbols to an ELF link: how a symbol meets the entry
// already in the table, needed-library entries, and the archive lookup.
#pragma once

#include "zob/elf/link/elf_link_table.h"

constexpr uint8_t ZOB_ELF_STB_LOCAL = 0, ZOB_ELF_STB_GLOBAL = 1, ZOB_ELF_STB_WEAK = 2,
                  ZOB_ELF_STB_UNIQUE = 10;
constexpr uint8_t ZOB_ELF_STT_NOTYPE = 0, ZOB_ELF_STT_FUNC = 2, ZOB_ELF_STT_TLS = 6;

inline uint8_t zob_elf_binding_of(const zob_elf_symbol_entry *s) { return s->st_info >> 4; }
inline uint8_t zob_elf_type_of(const zob_elf_symbol_entry *s) { return s->st_info & 0xf; }
inline bool zob_elf_is_common_like_section(const zob_section *s) {
  return (s->flags & SEC_COMMON_SYMBOLS) != 0;
}

// The entry an indirect or warning entry stands for, by a bounded walk.
zob_link_symbol *zob_elf_real_entry(zob_link_symbol *entry);

// What a new symbol's meeting with the table's entry decides.
struct zob_elf_clash {
  zob_link_symbol *entry = nullptr;  // the entry the name maps to
  zob *old_file = nullptr;           // set only while still null
  bool old_weak = false;
  bool skip = false;
  bool override_old = false;
  bool type_change_ok = false;
  bool size_change_ok = false;
};

// Decides how the symbol meets the table's entry for `name`; `old_alignment`
// is null for the names made for default versions.  False on failure.
bool _zob_elf_resolve_symbol_clash(zob *input, zob_link_job *job, const char *name,
                                   zob_elf_symbol_entry *symbol, zob_section **section,
                                   uint64_t *value, zob_elf_clash *clash,
                                   uint32_t *old_alignment);
void _zob_elf_merge_visibility(zob *input, zob_link_symbol *entry, zob_elf_symbol_entry *symbol,
                               bool definition, bool dynamic);

// -1 on failure, 1 when the name already has a DT_NEEDED entry, else 0.
int _zob_elf_add_needed_entry(zob *input, zob_link_job *job, const char *name, bool really_add);
