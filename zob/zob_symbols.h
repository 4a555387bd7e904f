// Symbols: the listing record, class letters and flag printout, output
// symbol tables, compact symbol tables and the stabs line lookup.
#pragma once

#include "zob/zob.h"

// What a listing prints of one symbol.  Back ends that know stabs fill the
// stab fields; the generic code leaves them zero.
struct zob_symbol_listing {
  uint64_t value;
  char type;  // the class letter
  const char *name;
  uint8_t stab_type;
  int8_t stab_other;
  int16_t stab_desc;
  const char *stab_name;
};

bool zob_set_symbol_table(zob *z, zob_symbol **symbols, uint32_t count);
bool zob_is_local_symbol_label(zob *z, zob_symbol *symbol);
// The address, then seven flag columns.
void zob_print_symbol_flags(zob *z, FILE *stream, zob_symbol *symbol);
char zob_symbol_class_letter(const zob_symbol *symbol);
bool zob_is_undefined_class(char letter);
void zob_symbol_info(zob_symbol *symbol, zob_symbol_listing *info);

// Compact symbol tables: an array of pointers to full symbols.
int64_t _zob_generic_read_mini_symbols(zob *z, bool dynamic, void **buffer,
                                       uint32_t *entry_size);
zob_symbol *_zob_generic_mini_to_symbol(zob *z, bool dynamic, const void *mini,
                                        zob_symbol *scratch);
int _zob_compare_u64(const void *a, const void *b);

// ---------------------------------------------------------------------------
// Stabs line lookup

// Stab entry types the lookup reads.
enum : uint8_t {
  ZOB_STAB_UNIT = 0x00,
  ZOB_STAB_FUN = 0x24,
  ZOB_STAB_SLINE = 0x44,
  ZOB_STAB_DSLINE = 0x46,
  ZOB_STAB_BSLINE = 0x48,
  ZOB_STAB_SO = 0x64,
  ZOB_STAB_SOL = 0x84,
};
constexpr uint32_t ZOB_STAB_ENTRY_SIZE = 12;

struct zob_stab_index_entry {
  uint64_t value;
  const uint8_t *stab;     // the stab entry the span starts at
  const char *strings;     // its unit's strings
  const char *directory;
  const char *file_name;
  char *function_name;     // null for a file without functions
};

// Kept by the caller, one per file, in the file's arena.
struct zob_stab_lookup_state {
  zob_section *stab_section;
  zob_section *string_section;
  uint8_t *stabs;
  uint64_t stabs_size;
  char *strings;
  uint64_t strings_size;
  zob_stab_index_entry *index;
  uint64_t index_count;
  zob_stab_index_entry *cached_entry;
  uint64_t cached_address;
  const uint8_t *cached_stab;
  const char *cached_file_name;
  char *joined_name;  // the last directory-plus-file name built
};

bool _zob_stab_find_nearest_line(zob *z, zob_symbol **symbols, zob_section *section,
                                 uint64_t offset, bool *found, const char **file_name,
                                 const char **function_name, uint32_t *line,
                                 zob_stab_lookup_state **state);

// The name of a stab type code without its "N_" prefix, or null.
const char *zob_stab_code_name(uint32_t code);
