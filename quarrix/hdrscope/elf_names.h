// Words for the numbers of an ELF file.  The machine-dependent names read
// the current object's file header.  Results in a static buffer stay valid
// until the next call of the same function.
#pragma once

#include <cstdint>

const char *machine_name_text(unsigned machine);
const char *osabi_name_text(unsigned osabi);
const char *elf_file_type_name(unsigned e_type);
const char *section_type_text(std::uint32_t type);
const char *ia64_section_type_text(std::uint32_t type);   // null when unnamed
const char *dynamic_tag_text(std::uint64_t tag);
const char *ia64_dynamic_tag_text(std::uint64_t tag);     // null when unnamed
const char *parisc_segment_type_text(std::uint64_t type); // null when unnamed
const char *note_type_text(std::uint32_t type);
// The other byte with its two visibility bits cleared.
const char *symbol_other_text(unsigned other);
const char *ia64_reloc_type_text(std::uint64_t type);     // null when unnamed
