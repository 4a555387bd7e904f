// Generic ELF rules that back-end hooks fall back on.
#include <cstring>

#include "zob/elf/elf_backend.h"

// Supplies default answers for back ends: names starting with ".L", ".." or "_.L_" are local
// labels, and vtable relocations succeed without any change.
bool _zob_elf_local_label_test(zob *, const char *name) {
  if (name[0] == '.' && (name[1] == 'L' || name[1] == '.')) return true;
  return std::strncmp(name, "_.L_", 4) == 0;
}

// The back end's own ABI value wins; 3 is stored if that value is 0 and special symbols are
// present.
void _zob_elf_finish_file_header(zob *z, zob_link_job *) {
  constexpr unsigned EI_OSABI = 7, OSABI_EXTENDED = 3;
  zob_elf_file_info *info = zob_elf_info(z);
  uint8_t os_abi = static_cast<uint8_t>(zob_elf_backend(z)->os_abi_value);
  if (os_abi == 0 && info->has_special_symbols) os_abi = OSABI_EXTENDED;
  info->header.e_ident[EI_OSABI] = os_abi;
}

zob_reloc_result _zob_elf_vtable_reloc_hook(zob *, zob_reloc_entry *, zob_symbol *, void *,
                                            zob_section *, zob *, char **) {
  return ZOB_RR_OK;
}
