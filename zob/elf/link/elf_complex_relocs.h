// Complex relocations: the prefix expressions that name their values, and
// applying a value to a field that the relocation's addend describes.
#pragma once

#include "zob/elf/link/elf_final_link_state.h"

// The longest expression text.
constexpr uint64_t ZOB_ELF_RELOC_EXPR_MAX = 4096;

bool _zob_elf_eval_reloc_expression(uint64_t *result, const char **cursor, zob *input,
                                    zob_elf_final_link_state *state, uint64_t dot,
                                    const zob_elf_symbol_entry *locals, uint64_t local_count,
                                    bool is_signed);
bool _zob_elf_section_address_by_name(const char *name, zob_section *first, uint64_t *result);
bool _zob_elf_symbol_address_by_name(const char *name, zob *input,
                                     zob_elf_final_link_state *state, uint64_t *result,
                                     const zob_elf_symbol_entry *locals, uint64_t local_count);

// The fields of the encoded addend.
struct zob_elf_complex_field {
  uint32_t start, length, word_size, chunk_size;
  bool lsb0, is_signed, truncate;
};
zob_elf_complex_field zob_elf_decode_complex_addend(uint64_t addend);
zob_reloc_result zob_elf_apply_complex_reloc(zob *input, zob_section *section, uint8_t *contents,
                                             const zob_elf_reloc_entry *reloc, uint64_t value);
