// Answers for builds without the COFF and ELF back ends: no file or target
// of theirs exists, so nothing here is reached for a real file.
#include "zob/backend_queries.h"

const char *_zob_section_group_name(const zob_section *) { return nullptr; }

int _zob_elf_file_class(const zob *) { return 1; }
int _zob_elf_address_bits(const zob *) { return 32; }
int _zob_elf_sign_extends(const zob *) { return 0; }

bool _zob_gp_fields(zob *, uint32_t **, uint64_t **) { return false; }

bool _zob_elf_record_program_header(zob *, uint32_t, bool, uint32_t, bool, uint64_t, bool, bool,
                                    uint32_t, zob_section **) {
  return true;
}

bool _zob_elf_use_alt_machine_code(zob *, int) { return false; }

uint64_t _zob_elf_max_page_size(const zob_target *) { return 0; }
uint64_t _zob_elf_common_page_size(const zob_target *) { return 0; }
void _zob_elf_set_max_page_size(const zob_target *, uint64_t) {}
void _zob_elf_set_common_page_size(const zob_target *, uint64_t) {}
