// Records shared by the DWARF lookup, the unit decoder and the line-program
// decoder.
#pragma once

#include "zob/zob_dwarf.h"
#include "zob/core/zob_internal.h"

struct zob_dwarf_unit;
struct zob_dwarf_line_table;

struct zob_dwarf_range {
  zob_dwarf_range *next;
  uint64_t low;
  uint64_t high;  // 0 in the first element of an empty list
};

struct zob_dwarf_abbrev_attr {
  uint32_t attribute;
  uint32_t form;
};

constexpr uint32_t ZOB_DWARF_ABBREV_BUCKETS = 121;

struct zob_dwarf_abbrev {
  uint32_t number;
  uint32_t tag;
  uint32_t has_children;
  uint32_t attr_count;
  zob_dwarf_abbrev_attr *attrs;  // heap
  zob_dwarf_abbrev *next;
};

struct zob_dwarf_block {
  uint32_t size;
  const uint8_t *data;
};

struct zob_dwarf_attribute {
  uint32_t name;
  uint32_t form;
  union {
    uint64_t u;
    int64_t s;
    const char *str;
    zob_dwarf_block *blk;
  } val;
};

struct zob_dwarf_function {
  zob_dwarf_function *next;
  zob_dwarf_function *caller;
  char *call_file;  // heap
  uint32_t call_line;
  char *file;  // heap
  uint32_t line;
  uint32_t tag;
  const char *name;
  zob_dwarf_range ranges;
  // The first range of the chain that every DIE naming the same range list
  // shares (null when none); the ranges before it are the record's own.
  const zob_dwarf_range *shared_ranges;
  zob_section *section;
  uint32_t depth;  // enclosing function records in the DIE tree
};

// A stretch of a unit's code and the innermost function over it; a unit's
// pieces are sorted by address and do not overlap.
struct zob_dwarf_function_piece {
  uint64_t low;
  uint64_t high;
  zob_dwarf_function *function;
};

struct zob_dwarf_variable {
  zob_dwarf_variable *next;
  char *file;  // heap
  uint32_t line;
  uint32_t tag;
  const char *name;
  uint64_t addr;
  zob_section *section;
  bool stack : 1;
};

struct zob_dwarf_unit {
  zob_dwarf_unit *next;  // older
  zob_dwarf_unit *prev;  // newer
  zob *file;
  zob_dwarf_range ranges;
  const char *name;
  zob_dwarf_abbrev **abbrevs;
  uint32_t error;
  const char *comp_dir;
  uint32_t stmt;
  const uint8_t *unit_start;
  const uint8_t *section_start;
  uint64_t line_offset;
  const uint8_t *first_child;
  const uint8_t *end;
  zob_dwarf_line_table *lines;
  zob_dwarf_function *functions;
  zob_dwarf_variable *variables;
  zob_dwarf_function_piece *pieces;  // arena; made with the DIE scan
  uint64_t piece_count;
  zob_dwarf_lookup_state *state;
  uint32_t version;
  uint8_t addr_size;
  uint8_t offset_size;
  uint64_t base_address;
  uint64_t number;  // parse order, from 1
  bool hashed;
};

struct zob_dwarf_adjusted_section {
  zob_section *section;
  uint64_t address;
};

struct zob_dwarf_lookup_state {
  zob_dwarf_unit *all_units;   // newest
  zob_dwarf_unit *last_unit;   // oldest
  const zob_dwarf_section_names *names;
  const uint8_t *info_ptr;
  const uint8_t *info_end;
  zob *debug_file;
  zob_section *current_section;
  const uint8_t *current_section_start;
  zob *alt_file;
  uint8_t *alt_strings;
  uint64_t alt_strings_size;
  uint8_t *alt_info;
  uint64_t alt_info_size;
  uint8_t *info;
  zob_symbol **symbols;
  uint8_t *abbrev_buffer;
  uint64_t abbrev_size;
  uint8_t *line_buffer;
  uint64_t line_size;
  uint8_t *str_buffer;
  uint64_t str_size;
  uint8_t *ranges_buffer;
  uint64_t ranges_size;
  zob_dwarf_function *inliner_chain;
  uint32_t adjusted_count;
  zob_dwarf_adjusted_section *adjusted;
  uint32_t symbol_lookups;
  zob_name_hash *function_index;
  zob_name_hash *variable_index;
  zob_dwarf_unit *hashed_unit;
  uint32_t index_status;  // 0 off, 1 on, 2 disabled
  bool close_debug_file;
  char *debug_file_name;  // heap; the opened files keep pointing at these
  char *alt_file_name;
  // Parsed units by address for the address lookup (heap): the units
  // without ranges, which every address lookup asks, oldest first; and a
  // segment tree over the stretches between the sorted bounds of all unit
  // ranges, whose node k lists, newest first, the units
  // unit_node_units[unit_node_start[k] .. unit_node_start[k + 1]) that cover
  // all of its stretches.  Out of memory, lookups walk every unit.
  uint64_t unit_count;
  zob_dwarf_unit *indexed_unit;  // newest unit when the index was made
  zob_dwarf_unit **open_units;
  uint64_t open_count;
  uint64_t *unit_bounds;
  uint64_t unit_bound_count;
  uint64_t unit_leaves;  // a power of two, at least the stretches
  uint64_t *unit_node_start;
  zob_dwarf_unit **unit_node_units;
  bool unit_index_failed;
};

// The units whose ranges hold one address, newest first, each once: the
// node lists on the path from the address's stretch to the root.
struct zob_dwarf_covering_units {
  zob_dwarf_unit *const *at[66];
  zob_dwarf_unit *const *end[66];
  uint32_t count;
  zob_dwarf_unit *last;
};

bool _zob_dwarf_index_units(zob_dwarf_lookup_state *state);
void _zob_dwarf_unit_index_free(zob_dwarf_lookup_state *state);
void _zob_dwarf_units_at(const zob_dwarf_lookup_state *state, uint64_t address,
                         zob_dwarf_covering_units *c);
zob_dwarf_unit *_zob_dwarf_next_covering_unit(zob_dwarf_covering_units *c);

// Units, attributes and the DIE scan.
zob_dwarf_unit *_zob_dwarf_parse_unit(zob_dwarf_lookup_state *state, uint64_t length,
                                      const uint8_t *unit_start, const uint8_t *after_length,
                                      uint32_t offset_size);
uint64_t _zob_dwarf_read_address(zob_dwarf_unit *unit, const uint8_t *p);
// Touches only the ranges before `shared`, which other records use too.
bool _zob_dwarf_add_range(zob *z, zob_dwarf_range *list, uint64_t low, uint64_t high,
                          const zob_dwarf_range *shared = nullptr);
bool _zob_dwarf_unit_prepare(zob_dwarf_unit *unit, zob_dwarf_lookup_state *state);
bool _zob_dwarf_unit_covers(const zob_dwarf_unit *unit, uint64_t address);
bool _zob_dwarf_unit_nearest_line(zob_dwarf_unit *unit, uint64_t address, const char **file_name,
                                  const char **function_name, uint32_t *line,
                                  uint32_t *discriminator, zob_dwarf_lookup_state *state);
bool _zob_dwarf_unit_symbol_line(zob_dwarf_unit *unit, zob_symbol *symbol, uint64_t address,
                                 const char **file_name, uint32_t *line,
                                 zob_dwarf_lookup_state *state);
void _zob_dwarf_unit_free(zob_dwarf_unit *unit);
// The shorter-range choice shared by the unit and index symbol searches.
bool _zob_dwarf_better_function(const zob_dwarf_function *best, const zob_dwarf_range *range);

// The address index of a unit's functions, made once after its DIE scan.
bool _zob_dwarf_index_functions(zob_dwarf_unit *unit);
zob_dwarf_function *_zob_dwarf_function_at(const zob_dwarf_unit *unit, uint64_t address);

// Line programs.
zob_dwarf_line_table *_zob_dwarf_decode_lines(zob_dwarf_unit *unit,
                                              zob_dwarf_lookup_state *state);
char *_zob_dwarf_file_name(zob_dwarf_line_table *table, uint32_t number);
bool _zob_dwarf_add_line_row(zob_dwarf_line_table *table, uint64_t address, uint8_t op_index,
                             const char *file_name, uint32_t line, uint32_t column,
                             uint32_t discriminator, uint8_t end_sequence);
int _zob_dwarf_sequence_compare(const void *a, const void *b);
bool _zob_dwarf_lookup_address_in_lines(zob_dwarf_line_table *table, uint64_t address,
                                        const char **file_name, uint32_t *line,
                                        uint32_t *discriminator);
void _zob_dwarf_line_table_free(zob_dwarf_line_table *table);

// Bounded little readers over [p, end): a value cut short reads as failure.
struct zob_dwarf_cursor {
  const uint8_t *p;
  const uint8_t *end;
  zob *z;  // its target gives the byte order
  bool ok;
};

uint64_t _zob_dwarf_read_n(zob_dwarf_cursor &c, uint32_t size);
uint64_t _zob_dwarf_uleb(zob_dwarf_cursor &c);
int64_t _zob_dwarf_sleb(zob_dwarf_cursor &c);
// A NUL-ended text inside the cursor's range (null when empty or cut short).
const char *_zob_dwarf_text(zob_dwarf_cursor &c);
