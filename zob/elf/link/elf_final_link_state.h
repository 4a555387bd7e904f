// The state of one ELF final link, the writers of its global and output
// symbols, and the small ordering and clean-up operations it hands to
// sorts, walks and the section merger.
#pragma once

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_link_table.h"

struct zob_elf_final_link_state {
  zob_link_job *job;
  zob *output;
  zob_strtab_builder *symbol_names;  // .strtab
  zob_section *dynsym_section;
  zob_section *hash_section;
  zob_section *versym_section;
  uint8_t *contents;
  void *external_relocs;
  zob_elf_reloc_entry *internal_relocs;
  void *external_symbols;
  void *extended_indexes;  // of the largest input with an extended table
  zob_elf_symbol_entry *internal_symbols;
  int64_t *symbol_indexes;      // output index of each local symbol
  zob_section **symbol_sections;  // section of each local symbol
  uint8_t *symbol_buffer;       // records waiting to be written
  uint64_t buffered_symbols;
  uint64_t symbol_capacity;
  uint8_t *extended_out;        // extended indexes of the output symbols
  uint64_t extended_capacity;   // in entries
  uint64_t file_symbols;        // FILE symbols written so far
  // What the buffers above were sized for: an input needing more fails.
  uint64_t max_contents;
  uint64_t max_external_reloc_bytes;
  uint64_t max_internal_relocs;
  uint64_t max_locals;
  uint64_t max_extended;
};

struct zob_elf_extsym_walk {
  uint32_t failed;
  uint32_t local_pass;
  uint32_t need_second_pass;
  uint32_t second_pass;
  zob_elf_final_link_state *state;
};

// The editing kinds of a section (its information-kind state bits).
enum : uint32_t {
  ZOB_ELF_EDIT_NONE = 0,
  ZOB_ELF_EDIT_MERGED = 2,
  ZOB_ELF_EDIT_SYMBOLS_ONLY = 4,
};
inline uint32_t zob_elf_edit_kind(const zob_section *section) {
  return (section->state_bits & ZOB_SEC_INFO_KIND_MASK) >> ZOB_SEC_INFO_KIND_SHIFT;
}

// A word of 1, 2, 4 or 8 bytes in the target's data byte order (any other
// size is taken as 8: callers check sizes first).
inline uint64_t zob_elf_get_sized_word(const zob_target *t, const uint8_t *p, uint64_t size) {
  switch (size) {
    case 1: return *p;
    case 2: return t->data_get16(p);
    case 4: return t->data_get32(p);
    default: return t->data_get64(p);
  }
}
inline void zob_elf_put_sized_word(const zob_target *t, uint64_t value, uint8_t *p, uint64_t size) {
  switch (size) {
    case 1: *p = static_cast<uint8_t>(value); break;
    case 2: t->data_put16(value, p); break;
    case 4: t->data_put32(value, p); break;
    default: t->data_put64(value, p); break;
  }
}

// The most sections a .dynsym index can name below the reserved range.
constexpr uint32_t ZOB_ELF_DYNSYM_SECTION_LIMIT = 0xff00;

bool elf_link_output_extsym(zob_link_symbol *entry, void *walk);
int _zob_elf_write_output_symbol(zob_elf_final_link_state *state, const char *name,
                                 zob_elf_symbol_entry *symbol, zob_section *section,
                                 zob_link_symbol *entry);
bool _zob_elf_flush_output_symbols(zob_elf_final_link_state *state,
                                   const zob_elf_class_ops *ops);
bool _zob_elf_report_too_many_sections(zob *output);

// The dynamic-relocation sort record: the symbol mask, later the offset of
// the first relocation of the same symbol; the class; the relocation.
struct zob_elf_dyn_reloc_sort_record {
  uint64_t word;
  uint32_t reloc_class;
  zob_elf_reloc_entry reloc;
};

int _zob_elf_dyn_reloc_order_first(const void *a, const void *b);
int _zob_elf_dyn_reloc_order_second(const void *a, const void *b);
uint64_t _zob_elf_linked_section_address(zob_section *section);
int _zob_elf_order_by_linked_address(const void *a, const void *b);
bool _zob_elf_move_merged_symbol(zob_link_symbol *entry, void *output);
void _zob_elf_free_final_link_state(zob *output, zob_elf_final_link_state *state);

// Failing the final link: with an error code, or after reporting a state
// of the link's own making that does not hold (the link fails instead of
// using it).
inline bool _zob_elf_link_fails(zob_error_code code) {
  zob_set_error(code);
  return false;
}
inline bool _zob_elf_link_inconsistent(int line) {
  _zob_assert_fail("zob/elf/link", line);
  return _zob_elf_link_fails(zob_err_bad_value);
}

// The final link's work for one input file.
bool elf_link_input_zob(zob_elf_final_link_state *state, zob *input);

// The link entry (indirections followed) that global symbol `index` of the
// input entered, or null.
zob_elf_link_entry *_zob_elf_input_global_entry(zob *input, uint64_t index);
