// What programs see of the ELF back end: a symbol's table entry, a
// section's header type, the ring and key of a section group, and the
// machine number of the file header.
#pragma once

#include <cstdint>

#include "zob/zob.h"

// A bit of `zob_section::state_bits` a program sets on an output section
// whose address it chose: an ELF output keeps that address even on a
// section that takes no memory.
constexpr uint32_t ZOB_SEC_USER_SET_VMA = 1u << 5;

struct zob_elf_symbol_entry {
  uint64_t st_value;
  uint64_t st_size;
  uint64_t st_name;
  uint8_t st_info;
  uint8_t st_other;
  uint8_t st_target_internal;
  uint32_t st_shndx;
};
static_assert(sizeof(zob_elf_symbol_entry) == 32);

// The entry read for a symbol of an ELF file, else null.  The synthetic
// symbols a target makes are plain records with no entry behind them: the
// caller keeps those apart.
const zob_elf_symbol_entry *zob_elf_symbol_entry_of(const zob_symbol *symbol);

// Whether a section of the ELF file z has a note header (SHT_NOTE); false
// when z is not ELF or the section has no header yet.
bool zob_elf_section_is_note(zob *z, const zob_section *section);
// Makes an output section's header of the ELF file z take no file space
// (SHT_NOBITS); false when z is not ELF or the section has no header.
bool zob_elf_make_section_nobits(zob *z, zob_section *section);

// The index (from 1) in the ELF file's symbol table of the symbol whose
// name is the key of a group section, checked against the table's header;
// 0 when there is none.
uint64_t zob_elf_group_key_index(zob *z, const zob_section *group);
// Gives a group section of the ELF file z the symbol its key is written as.
void zob_elf_set_group_key(zob *z, zob_section *group, zob_symbol *key);
// The next section in the ring of a group of the ELF file z (a group
// section gives its first member), or null.
zob_section *zob_elf_next_in_group(zob *z, const zob_section *section);

// Makes a section of the ELF file z stored in the standard compressed form
// read inflated, at its uncompressed size; nothing for any other section.
// False with "Bad value" for a form the library cannot inflate.
bool zob_elf_read_inflated(zob *z, zob_section *section);

// Makes a COMDAT group of sections of the ELF file z being written, named
// by the symbol `key` of its symbol table: one copy of the members is kept
// by a link.  Null after a failure (a member already in a group among them).
zob_section *zob_elf_add_comdat_group(zob *z, zob_symbol *key, zob_section *const *members,
                                      uint32_t count);

// Sets e_machine of the ELF file z as it stands; false when z is not ELF.
bool zob_elf_set_machine_number(zob *z, uint16_t machine);
