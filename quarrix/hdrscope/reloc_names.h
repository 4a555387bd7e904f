// Relocation type names by machine, as the processors' ELF ABI supplements
// give them.
#pragma once

#include <cstdint>

// Null when the machine has no list or the type has no name there.
const char *reloc_type_text(unsigned machine, std::uint64_t type);
const char *mips_reloc_type_text(std::uint64_t type);
