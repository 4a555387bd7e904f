// Reading an input section's relocations in internal ELF form, and the
// cookie that walks them against the input's symbols.
#pragma once

#include "zob/elf/elf_link_services.h"

struct zob_elf_reloc_cookie {
  zob_elf_reloc_entry *first;
  zob_elf_reloc_entry *current;
  zob_elf_reloc_entry *end;
  zob_elf_symbol_entry *locals;
  zob *input;
  uint64_t local_count;
  uint64_t first_global;
  zob_link_symbol **globals;
  int32_t symbol_shift;
  uint32_t bad_symtab;
};

bool _zob_elf_read_reloc_section(zob *z, zob_section *section, zob_elf_section_header *header,
                                 void *external, zob_elf_reloc_entry *internal);
bool _zob_elf_cookie_open(zob_elf_reloc_cookie *cookie, zob_link_job *job, zob *input);
bool _zob_elf_cookie_load_relocs(zob_elf_reloc_cookie *cookie, zob_link_job *job, zob *input,
                                 zob_section *section);
bool _zob_elf_cookie_open_for_section(zob_elf_reloc_cookie *cookie, zob_link_job *job,
                                      zob_section *section);
// Frees the cursor's relocations unless the section keeps them.
void _zob_elf_cookie_release_relocs(zob_elf_reloc_cookie *cookie, zob_section *section);
void _zob_elf_cookie_close_for_section(zob_elf_reloc_cookie *cookie, zob_section *section);
