// The sections of indirect-function symbols (".iplt", ".igot.plt",
// ".rel.iplt", ".rel.ifunc") and the room one such symbol takes, for any
// ELF back end; and the per-section tallies of dynamic relocations that
// the back ends' relocation scans keep.
#pragma once

#include "zob/elf/link/elf_link_table.h"

// Dynamic relocations a symbol needs from one input section.
struct elf_dyn_reloc_tally {
  elf_dyn_reloc_tally *next;
  zob_section *section;
  uint64_t count;
  uint64_t pc_count;  // of them pc-relative
};

bool _zob_elf_make_ifunc_sections(zob *holder, zob_link_job *job);
bool _zob_elf_allocate_ifunc_dyn_relocs(zob_link_job *job, zob_elf_link_entry *entry,
                                        elf_dyn_reloc_tally **tallies, uint32_t plt_entry_size,
                                        uint32_t plt_header_size, uint32_t got_entry_size);
