// The pieces of the -d/-D display that its files share: the state behind the
// disassembler record, the sorted symbols of the object being disassembled,
// the text buffer one instruction prints into, and address printing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disasm/dis_info.h"
#include "zob/zob.h"

// The record's `tool_data` while one object is disassembled.
struct display_disasm_state {
  zob *file;
  zob_section *section;  // being disassembled
  bool require_section;  // symbols must come from `section`
  zob_reloc_entry **dynamic_relocs;
  int64_t dynamic_reloc_count;
  dis_print_fn printer;
  zob_reloc_entry *reloc;  // of the instruction being printed, or null
  int address_digits;      // of the file's formatted addresses; 0 until known
};

// Where one instruction's text goes, so that its raw bytes can come first.
struct display_text_buffer {
  char *text;
  size_t length;
  size_t capacity;
};

// The object's symbols that may label code, in display order; valid while
// one object is disassembled.
extern zob_symbol **sorted_symbols;
extern int64_t sorted_symbol_count;
// For each entry the index of the next one of the same section, or -1;
// and each entry's address.
extern int64_t *sorted_symbol_next_in_section;
extern uint64_t *sorted_symbol_addresses;

// Fills the sorted array from the object's symbols (or its dynamic ones when
// it has none) and its synthetic symbols; frees it again.
void build_sorted_symbols();
void release_sorted_symbols();
// The address and section indexes of the sorted array, made by
// `build_sorted_symbols`; apart for arrays filled otherwise.
void index_sorted_symbols();
void release_sorted_symbol_index();
// The first index from `from` on whose symbol lies above the address.
int64_t sorted_symbols_above(uint64_t address, int64_t from);

int symbols_display_order(const void *a, const void *b);
uint64_t symbol_address(const zob_symbol *symbol);
// Names the compilers give to mark what they made; such a block is data.
bool symbol_is_compiler_marker(const zob_symbol *symbol);
zob_symbol *nearest_symbol_for_address(uint64_t address, dis_info *info, int64_t *index);

inline display_disasm_state *disasm_state(dis_info *info) {
  return static_cast<display_disasm_state *>(info->tool_data);
}

// The record's hooks.
void display_print_address(uint64_t address, dis_info *info);
int display_symbol_at_address(uint64_t address, dis_info *info);
int display_text_to_buffer(void *buffer, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

void print_address_with_symbol(zob *file, zob_section *section, zob_symbol *symbol,
                               uint64_t address, dis_info *info, bool skip_zeroes);
void print_address_full(uint64_t address, dis_info *info, bool skip_zeroes);

// Source lines beside the code (-l, -S).
void reset_source_state();
void show_source_line(zob *file, zob_section *section, uint64_t offset);
