// The backtrace reader: frames of the running program as (pc, file, line,
// function), from the DWARF sections and symbol tables of its ELF files.
#pragma once

#include <cstddef>
#include <cstdint>

struct wendel_state;

// Error number -1: no debug information; 0: a format error; above 0 errno.
using wendel_error_callback = void (*)(void *data, const char *message, int error_number);
// Non-zero stops the walk.
using wendel_full_callback = int (*)(void *data, uintptr_t pc, const char *file, int line, const char *function);
using wendel_symbol_callback = void (*)(void *data, uintptr_t pc, const char *name, uintptr_t value);
using wendel_fileline_fn = int (*)(wendel_state *state, uintptr_t pc, wendel_full_callback callback,
                                   wendel_error_callback error, void *data);
using wendel_syminfo_fn = void (*)(wendel_state *state, uintptr_t pc, wendel_symbol_callback callback,
                                   wendel_error_callback error, void *data);

struct wendel_free_block {
  wendel_free_block *next;
  std::size_t size;
};

struct wendel_state {
  const char *file_name;
  int threaded;
  int lock;
  wendel_fileline_fn fileline;
  void *fileline_data;  // list of DWARF data records
  wendel_syminfo_fn syminfo;
  void *syminfo_data;  // list of symbol tables
  int init_failed;
  wendel_free_block *free_list;
};

struct wendel_vector {
  void *base;
  std::size_t size;
  std::size_t room;
};

struct wendel_view {
  const void *data;
  void *base;
  std::size_t length;
};

struct wendel_symbol {
  const char *name;
  uint64_t address;
  uint64_t size;
};

struct wendel_symbols {
  wendel_symbols *next;
  wendel_symbol *entries;
  std::size_t count;
};

wendel_state *wendel_state_new(const char *file_name, int threaded, wendel_error_callback error, void *data);
int wendel_walk(wendel_state *state, int skip, wendel_full_callback callback, wendel_error_callback error, void *data);
int wendel_pc_info(wendel_state *state, uintptr_t pc, wendel_full_callback callback, wendel_error_callback error,
                   void *data);
int wendel_symbol_info(wendel_state *state, uintptr_t pc, wendel_symbol_callback callback,
                       wendel_error_callback error, void *data);

void *wendel_alloc(wendel_state *state, std::size_t size, wendel_error_callback error, void *data);
void wendel_free(wendel_state *state, void *block, std::size_t size, wendel_error_callback error, void *data);
void *wendel_vector_grow(wendel_state *state, std::size_t size, wendel_error_callback error, void *data,
                         wendel_vector *vector);
void *wendel_vector_finish(wendel_state *state, wendel_vector *vector);
int wendel_vector_release(wendel_state *state, wendel_vector *vector, wendel_error_callback error, void *data);

int wendel_open(const char *file_name, wendel_error_callback error, void *data, bool *does_not_exist);
bool wendel_close(int descriptor, wendel_error_callback error, void *data);
bool wendel_get_view(wendel_state *state, int descriptor, uint64_t offset, uint64_t size,
                     wendel_error_callback error, void *data, wendel_view *view);
void wendel_release_view(wendel_state *state, wendel_view *view, wendel_error_callback error, void *data);

// Reads the executable (and the shared objects loaded with it); exe says
// whether the descriptor is the running program, read with its load bias.
bool wendel_elf_init(wendel_state *state, int descriptor, bool running_program, wendel_error_callback error,
                     void *data, wendel_fileline_fn *fileline);
// Reads one ELF file at a base address: 1 with DWARF found, 0 failure,
// -1 read but without DWARF.
int wendel_elf_add(wendel_state *state, int descriptor, uintptr_t base, wendel_error_callback error, void *data,
                   wendel_fileline_fn *fileline);

// The DWARF sections of one file.
enum wendel_debug_section { DEBUG_INFO, DEBUG_LINE, DEBUG_ABBREV, DEBUG_RANGES, DEBUG_STR, DEBUG_SECTION_COUNT };

struct wendel_sections {
  const unsigned char *data[DEBUG_SECTION_COUNT];
  std::size_t size[DEBUG_SECTION_COUNT];
};

bool wendel_dwarf_add(wendel_state *state, uintptr_t base, const wendel_sections *sections, bool big_endian,
                      wendel_error_callback error, void *data, wendel_fileline_fn *fileline);
int wendel_dwarf_fileline(wendel_state *state, uintptr_t pc, wendel_full_callback callback,
                          wendel_error_callback error, void *data);
