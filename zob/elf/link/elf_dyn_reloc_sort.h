// Two orderings of a final link's output: the inputs of an SHF_LINK_ORDER
// output section by the sections they are linked to, and the combined
// dynamic relocations, relative ones first.
#pragma once

#include "zob/elf/link/elf_final_link_state.h"

bool _zob_elf_order_link_order_sections(zob *output, zob_section *section);
uint64_t _zob_elf_sort_dynamic_relocs(zob *output, zob_link_job *job, zob_section **used);
