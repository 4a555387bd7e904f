// Reading the symbol and relocation tables of a test file the way the
// programs do, through the target vector.
#pragma once

#include <string>
#include <vector>

#include "zob_elf/elf_fixtures.h"

namespace tablestest {

struct symbol_table {
  int64_t bound = 0;
  int64_t count = -1;
  std::vector<zob_symbol *> pointers;  // with the terminating null
  zob_symbol *find(const std::string &name) const;
};

symbol_table read_symbols(zob *z, bool dynamic = false);

struct reloc_table {
  int64_t bound = 0;
  int64_t count = -1;
  std::vector<zob_reloc_entry *> pointers;
};

reloc_table read_relocs(zob *z, zob_section *section, zob_symbol **symbols);
reloc_table read_dynamic_relocs(zob *z, zob_symbol **symbols);

// The name a relocation refers to.
std::string target_name(const zob_reloc_entry *reloc);

// What the symbol printer writes for one symbol at print kind `kind`.
std::string described(zob *z, zob_symbol *symbol, int kind);

// The ELF record behind a symbol read from an ELF file.
inline zob_elf_symbol_record *record(zob_symbol *symbol) {
  return reinterpret_cast<zob_elf_symbol_record *>(symbol);
}

}  // namespace tablestest
