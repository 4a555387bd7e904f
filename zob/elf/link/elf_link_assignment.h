// A link script's assignment to a symbol, told to the ELF link table before
// the dynamic sections are sized.
#pragma once

#include "zob/elf/link/elf_link_table.h"

bool zob_elf_record_link_assignment(zob *output, zob_link_job *job, const char *name,
                                    bool provide, bool hidden);
