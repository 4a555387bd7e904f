// symtell: the settings of one run, the three output formats and the steps
// that list the symbols of one file.
#pragma once

#include <cstdint>

#include "zob/zob.h"
#include "zob/zob_elf.h"

enum symtell_sort_order {
  SORT_BY_NAME = 0,
  SORT_NUMERIC,
  SORT_NONE,
  SORT_BY_SIZE,
};

// What a `print_symbol_details` printer receives.
struct symbol_line_info {
  zob_symbol_listing summary;
  uint64_t size;                 // from the size sort, else 0
  const zob_symbol *symbol;
  const zob_elf_symbol_entry *elf_entry;  // null unless the file is ELF
};

struct symbol_output_format {
  void (*print_object_name)(const char *file_name);
  void (*print_archive_name)(const char *archive_name);
  void (*print_member_name)(const char *archive_name, const char *member_name);
  void (*print_symbol_file_prefix)(zob *archive, zob *file);
  void (*print_symbol_details)(const symbol_line_info *line, zob *file);
};

enum symtell_format_index { FORMAT_BSD = 0, FORMAT_SYSV = 1, FORMAT_POSIX = 2 };
extern const symbol_output_format symbol_output_formats[3];

struct symtell_settings {
  int debug_syms = 0;
  int print_file_name = 0;
  int demangle = 0;
  int dynamic = 0;
  int extern_only = 0;
  int line_numbers = 0;
  symtell_sort_order sort_order = SORT_BY_NAME;
  int reverse = 0;
  int print_size = 0;
  int print_armap = 0;
  int undefined_only = 0;
  int defined_only = 0;
  int special_syms = 0;
  int synthetic = 0;
  int stats = 0;
  int show_version = 0;
  const char *target = nullptr;
  const symbol_output_format *format = &symbol_output_formats[FORMAT_BSD];
  int filename_per_file = 0;  // symtell_filename_per_file
  int print_width = 0;        // symtell_print_width: 32 or 64 once a file is open
};

extern symtell_settings symtell;

// Ends the run after a library failure ("prog: text: library message").
// Tests and the fuzz target may set a hook that takes over instead of the
// exit; it must not return.
[[noreturn]] void symtell_library_fatal(const char *text);
extern void (*symtell_fatal_hook)();

// Output formats and numbers.
bool select_output_format(const char *name);  // false: not a format letter
bool set_radix(char letter);                  // false: not o, d or x
void set_print_width(zob *file);
void print_symbol_value(uint64_t value);
void print_symbol_name(const char *format, const char *name, zob *file);
void print_symbol_line(zob *file, zob_symbol *symbol, uint64_t size, zob *archive);

// One named file; false when it failed.
bool list_symbols_in_file(const char *name);
void list_object_file_symbols(zob *file, zob *archive);

// The ELF entry of a symbol the file read itself, else null (synthetic
// symbols are plain records).
const zob_elf_symbol_entry *symtell_elf_entry(zob *file, const zob_symbol *symbol);

// Line numbers: the source location of one symbol, and dropping the cached
// tables' owners when a descriptor closes.
void print_symbol_source_line(zob *file, zob_symbol *symbol);
void forget_line_number_owners();
void release_line_number_tables();
