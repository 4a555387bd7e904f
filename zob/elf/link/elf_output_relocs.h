// Relocation sections of a link's output and the small operations of an
// ELF link that front ends and back ends call.
#pragma once

#include "zob/elf/elf_link_services.h"

// Link classes of a shared library input.
enum : uint32_t {
  ZOB_ELF_LIB_DEFAULT = 0,
  ZOB_ELF_LIB_AS_NEEDED = 1,
  ZOB_ELF_LIB_FROM_NEEDED = 2,
  ZOB_ELF_LIB_NO_ADD_NEEDED = 4,
  ZOB_ELF_LIB_NO_NEEDED = 8,
};

struct zob_elf_needed_entry;

bool _zob_elf_size_output_reloc_section(zob *output, zob_elf_reloc_data *record);
void elf_link_adjust_relocs(zob *output, zob_elf_reloc_data *record);
const char *_zob_elf_dynamic_reloc_section_name(zob *z, const char *name, bool rela);
zob_section *_zob_elf_find_dynamic_reloc_section(zob *z, zob_section *section, bool rela);

void zob_elf_set_needed_name(zob *z, const char *name);
uint32_t zob_elf_get_library_class(zob *z);
void zob_elf_set_library_class(zob *z, uint32_t bits);
zob_elf_needed_entry *zob_elf_needed_list_of_link(zob *z, zob_link_job *job);
zob_elf_needed_entry *zob_elf_runpath_list_of_link(zob *z, zob_link_job *job);
bool zob_elf_read_needed_entries(zob *z, zob_elf_needed_entry **list);
bool _zob_elf_same_section_type(zob *a, zob_section *sa, zob *b, zob_section *sb);
