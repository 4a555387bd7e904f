// The contract between a program that wants instructions printed and the
// instruction printer: the record the program fills, its hooks and their
// defaults, and the choice of a printer for a file.
#pragma once

#include <cstdint>
#include <cstdio>

struct zob;
struct zob_section;
struct zob_symbol;

struct dis_info;

// Where every piece of printed text goes; `stream` is the record's stream.
using dis_print_text_fn = int (*)(void *stream, const char *format, ...);

// An instruction printer: the number of octets the instruction occupies (at
// least 1), or -1 when not even its first byte could be read.
using dis_print_fn = int (*)(uint64_t address, dis_info *info);

// Public bits of `dis_info::flags`; the low 16 bits belong to the printer.
enum : uint64_t {
  DIS_FLAG_HAS_RELOCATION = 0x80000000,
  DIS_FLAG_DISASSEMBLE_DATA = 0x40000000,
  DIS_FLAG_USER_MACHINE = 0x20000000,
};

// The error number the buffer reader returns for an address outside it.
enum : int { DIS_ERROR_OUT_OF_BOUNDS = 5 };

struct dis_info {
  dis_print_text_fn print_text;
  void *stream;
  void *tool_data;  // the caller's own state; the printer never looks at it
  uint32_t flavour;  // zob_flavour of the file's target
  uint32_t arch;
  // x86: bit 0x4 32-bit code; else exactly 2 16-bit code; else 64-bit code;
  // bit 0x1 Intel syntax; bit 0x20 eight bytes per line.
  uint64_t mach;
  uint32_t byte_order;  // 0 big, 1 little, 2 unknown
  uint32_t code_byte_order;
  void *instruction_subsets;

  zob_section *section;
  zob_symbol **symbols;  // symbols at the current address
  int32_t symbol_count;
  zob_symbol **symbol_table;  // the caller's sorted symbol array
  int32_t symbol_table_position;  // -1 when there is none
  int32_t symbol_table_size;

  uint64_t flags;
  void *printer_state;  // lives only during one printer call

  int (*read_memory)(uint64_t address, uint8_t *destination, uint32_t length, dis_info *info);
  void (*memory_error)(int error, uint64_t address, dis_info *info);
  void (*print_address)(uint64_t address, dis_info *info);
  int (*symbol_at_address)(uint64_t address, dis_info *info);
  bool (*symbol_is_valid)(zob_symbol *symbol, dis_info *info);

  const uint8_t *buffer;
  uint64_t buffer_address;
  uint32_t buffer_length;

  int32_t bytes_per_line;
  int32_t bytes_per_chunk;  // 0 means 1
  uint32_t display_byte_order;
  uint32_t octets_per_byte;
  uint32_t zero_run_limit;
  uint32_t zero_run_limit_at_end;
  uint32_t needs_relocations;

  uint8_t insn_info_valid;
  uint8_t branch_delay_slots;
  uint8_t data_size;
  uint32_t insn_kind;
  uint64_t target_address;
  uint64_t second_target_address;

  const char *printer_options;  // the -M text, comma-separated
};

// A `print_text` that writes to a stdio stream.
int dis_fprintf(void *stream, const char *format, ...);

void dis_info_init(dis_info *info, void *stream, dis_print_text_fn print_text);
void dis_init_for_target(dis_info *info);
dis_print_fn dis_select_printer(zob *z);
// The printer for an architecture number: the part of the choice that needs
// no descriptor.
dis_print_fn dis_select_printer_for_arch(int arch);
void dis_print_usage(FILE *stream);

// The default hooks.
int dis_read_from_buffer(uint64_t address, uint8_t *destination, uint32_t length, dis_info *info);
void dis_report_memory_error(int error, uint64_t address, dis_info *info);
void dis_print_address_hex(uint64_t address, dis_info *info);
int dis_symbol_always_at_address(uint64_t address, dis_info *info);
bool dis_symbol_always_valid(zob_symbol *symbol, dis_info *info);

// The x86 printers: syntax from the machine number and the -M options, or
// forced to AT&T or Intel.
int x86_print_insn(uint64_t address, dis_info *info);
int x86_print_insn_att(uint64_t address, dis_info *info);
int x86_print_insn_intel(uint64_t address, dis_info *info);
void x86_print_options_help(FILE *stream);
