// What the unwind displays of the machines share: the object's symbol
// table, the nearest function symbol and the segment base.
#pragma once

#include <cstdint>
#include <cstdio>

#include "quarrix/hdrscope/reading.h"

// A section index (0 for none) and an offset in it.
struct section_address {
  std::uint64_t section;
  std::uint64_t offset;
};

struct unwind_symbols {
  elf_symbol_record *symbols = nullptr;
  std::uint64_t count = 0;
  char *strings = nullptr;
  std::uint64_t strings_size = 0;
};

// The first symbol table whose link is a valid section, with its strings.
void load_unwind_symbols(std::FILE *stream, unwind_symbols *out);
void release_unwind_symbols(unwind_symbols *symbols);

// The function symbol nearest below the address (the offset when a section
// is given), less than 0x100000 away; null with the offset as distance when
// there is none.
const char *find_function_symbol(const unwind_symbols &symbols, std::uint64_t address, section_address where,
                                 std::uint64_t *distance);
// Prints the address and " <name+0xdistance>" when a symbol is found.
const char *show_address_and_symbol(const unwind_symbols &symbols, std::uint64_t address, section_address where);

// The address of the first loadable segment holding the whole section, 0
// without one; false only when existing program headers cannot be read.
bool unwind_segment_base(std::FILE *stream, const elf_section_record &section, std::uint64_t *base);

// The relocation section whose info names the section, or null.
const elf_section_record *relocations_for(const elf_section_record &section, bool rela_only);

// The section's name quoted, or its name offset without a name table.
void print_quoted_section_name(const elf_section_record &section);

// "Skipping unexpected relocation type", with the name or else the number.
void warn_unexpected_relocation_type(const char *name, std::uint64_t type);

void arm_process_unwind(std::FILE *stream);
void ia64_process_unwind(std::FILE *stream);
void hppa_process_unwind(std::FILE *stream);

// Decodes an inline compact-model word of the current machine (ARM or
// C6000) that needs no further words.
void decode_inline_unwind_word(std::uint32_t word);
