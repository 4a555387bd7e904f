// ostrel: the settings of one run, the symbols of the object being shown,
// and the displays the file driver runs in their fixed order.
#pragma once

#include <cstdint>
#include <vector>

#include "zob/zob.h"

struct dis_info;

// One -j name; new names go to the head of the list.
struct only_section_entry {
  const char *name;  // the argument text itself
  int found;
  only_section_entry *next;
};

constexpr uint64_t OSTREL_NO_ADDRESS = ~uint64_t{0};

struct ostrel_settings {
  int exit_status = 0;

  uint64_t start_address = OSTREL_NO_ADDRESS;
  uint64_t stop_address = OSTREL_NO_ADDRESS;
  uint64_t adjust_vma = 0;
  only_section_entry *only_sections = nullptr;
  std::vector<const char *> include_directories;
  char *disassembler_options = nullptr;
  zob_byte_order endian = zob_endian_unknown;
  const char *machine = nullptr;
  const char *target = nullptr;
  const char *private_options = nullptr;
  const char *prefix = nullptr;
  size_t prefix_length = 0;
  int prefix_strip = 0;
  int insn_width = 0;
  int show_raw_insn = 0;  // -1 off, 0 as the line needs, 1 on

  // One per display switch.
  int archive_headers = 0;
  int file_headers = 0;
  int private_headers = 0;
  int section_headers = 0;
  int disassemble = 0;
  int disassemble_all = 0;
  int source = 0;
  int full_contents = 0;
  int debugging = 0;
  int debugging_tags = 0;
  int stabs = 0;
  int dwarf = 0;
  int syms = 0;
  int dynamic_syms = 0;
  int relocs = 0;
  int dynamic_relocs = 0;
  int show_version = 0;
  int formats_info = 0;

  int demangle = 0;
  int wide = 0;
  int line_numbers = 0;
  int file_offsets = 0;
  int disassemble_zeroes = 0;
  int prefix_addresses = 0;
  int special_syms = 0;
  int file_start_context = 0;
  int suppress_header = 0;

  // The object being shown; freed and zeroed after each one.
  zob_symbol **symbols = nullptr;
  int64_t symbol_count = 0;
  zob_symbol **dynamic_symbols = nullptr;
  int64_t dynamic_symbol_count = 0;
  zob_symbol *synthetic_symbols = nullptr;
  int64_t synthetic_symbol_count = 0;
};

extern ostrel_settings ostrel;

// True without -j, or when the section is named by -j (which marks it found).
bool section_selected(const zob_section *section);

// Headers, sections, symbols, relocations, contents.
void print_file_header_lines(zob *file);
void print_section_table(zob *file);
void print_section_header(zob *file, zob_section *section, void *data);
void print_symbol_table(bool dynamic);
void print_symbol_name(zob *file, dis_info *info, zob_symbol *symbol);
void print_section_relocs(zob *file, zob_section *section, void *data);
void print_dynamic_relocs(zob *file);
void print_reloc_set(zob *file, zob_section *section, zob_reloc_entry **relocs, int64_t count);
int reloc_address_order(const void *a, const void *b);
// The value as the file's addresses are formatted, through the record's
// text hook; skipping leading zeros leaves at least one digit.
void print_address_hex(uint64_t value, dis_info *info, bool skip_zeroes);
void dump_section_contents(zob *file, zob_section *section, void *data);

// -d, -D: every section of the object, or the selected ones, as code.
void display_disassembly(zob *file);
void display_disassemble_section(zob *file, zob_section *section, void *record);

// -W through the shared DWARF display, -G.
void dump_dwarf_sections(zob *file);
void dump_stabs_pair(zob *file, const char *stab_name, const char *string_name);
// The row's section loaded into the display table (1), or a message (0).
int load_section_contents_relocated(unsigned row, zob_section *section, zob *file);
uint8_t *read_stabs_section(zob *file, const char *name, uint64_t *size);

// False when there is no debugging model for the file.
bool print_debugging_info(zob *file, bool *failed);
