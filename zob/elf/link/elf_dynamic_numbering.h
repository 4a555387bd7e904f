// The order of .dynsym: numbering the dynamic symbols, the local symbols of
// inputs that back ends export for dynamic relocations, which output
// sections get a section symbol, and two small operations for back ends.
#pragma once

#include "zob/elf/link/elf_link_table.h"

struct zob_elf_local_dynamic_entry {
  zob_elf_local_dynamic_entry *next;
  zob *input;
  int64_t symbol_index;   // in the input's symbol table
  int64_t dynamic_index;  // set by the numbering
  // The input's symbol: its name holds the .dynstr index, its binding local.
  zob_elf_symbol_entry symbol;
};

uint64_t _zob_elf_number_dynamic_symbols(zob *output, zob_link_job *job,
                                         uint64_t *section_symbols);
int zob_elf_record_local_dynamic_symbol(zob_link_job *job, zob *input, int64_t symbol_index);
int64_t zob_elf_local_dynamic_index(zob_link_job *job, zob *input, int64_t symbol_index);
bool _zob_elf_pie_undefweak_dynamic(zob_link_job *job, zob_link_symbol *entry);
zob_section *zob_elf_tls_setup(zob *output, zob_link_job *job);

