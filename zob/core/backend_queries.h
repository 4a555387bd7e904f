// Questions the library core asks of the COFF and ELF back ends: the few
// library-wide operations that answer from a back end's own data.  Each is
// called only for a file or target of the back end's flavour.
#pragma once

#include "zob/zob.h"

// The group of an ELF section that is not itself a group section, or the
// COMDAT symbol of a COFF section; null when it has none.
const char *_zob_section_group_name(const zob_section *section);

// Whether an ELF section holds the standard compressed form (a compression
// header before the data), which the library does not decode.
bool _zob_elf_section_standard_compressed(const zob_section *section);

// The ELF file class of an ELF file's back end (1 for 32-bit, 2 for 64-bit).
int _zob_elf_file_class(const zob *z);
// The address size in bits of an ELF file's back end.
int _zob_elf_address_bits(const zob *z);
// Whether an ELF file's back end sign-extends addresses (1 or 0).
int _zob_elf_sign_extends(const zob *z);

// The global-pointer size and value kept in an object's format data (ELF, or
// COFF with a global pointer); false when the file keeps none.
bool _zob_gp_fields(zob *z, uint32_t **size, uint64_t **value);

// Appends a program-header request to an ELF file's segment map.
bool _zob_elf_record_program_header(zob *z, uint32_t type, bool flags_valid, uint32_t flags,
                                    bool paddr_valid, uint64_t paddr, bool includes_file_header,
                                    bool includes_phdrs, uint32_t count,
                                    zob_section **sections);

// Chooses the machine code an ELF file's header is written with.
bool _zob_elf_use_alt_machine_code(zob *z, int alternative);

// Page sizes of an ELF target's back end.
uint64_t _zob_elf_max_page_size(const zob_target *target);
uint64_t _zob_elf_common_page_size(const zob_target *target);
void _zob_elf_set_max_page_size(const zob_target *target, uint64_t value);
void _zob_elf_set_common_page_size(const zob_target *target, uint64_t value);
