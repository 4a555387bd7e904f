// The linker-made sections of a dynamic link and the linkage symbols at
// their starts.
#pragma once

#include "zob/elf/link/elf_link_table.h"

// Defines `name` at the start of `section`: hidden, local, an object.
zob_link_symbol *_zob_elf_define_linkage_symbol(zob *z, zob_link_job *job, zob_section *section,
                                                const char *name);
// Makes the dynamic sections in the table's holder (`z` when it has none).
bool _zob_elf_make_dynamic_sections(zob *z, zob_link_job *job);
