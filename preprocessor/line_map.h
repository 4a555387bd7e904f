// Line maps: every source position (file, line, column, and for tokens of a
// macro expansion their spelling and expansion points) as one 32-bit
// location number.  Ordinary maps count up from 2, macro maps down from
// 0x7FFFFFFF; a location with bit 31 set is an ad-hoc (location, data) pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct hash_table;

using lmap_location = uint32_t;

constexpr lmap_location LMAP_UNKNOWN_LOCATION = 0;
constexpr lmap_location LMAP_BUILTIN_LOCATION = 1;
constexpr lmap_location LMAP_RESERVED_LOCATION_COUNT = 2;
constexpr lmap_location LMAP_ADHOC_BIT = 0x80000000u;

enum lmap_reason : uint8_t {
  LMAP_ENTER = 0,
  LMAP_LEAVE = 1,
  LMAP_RENAME = 2,
  LMAP_RENAME_VERBATIM = 3,
  LMAP_ENTER_MACRO = 4,
};

enum lmap_resolve_kind {
  LMAP_RESOLVE_EXPANSION = 0,
  LMAP_RESOLVE_SPELLING = 1,
  LMAP_RESOLVE_DEFINITION = 2,
};

// A macro node's first field is the macro's name.
struct lmap_macro_node {
  const char *name;
};

struct lmap_ordinary_part {
  const char *file;  // not owned
  uint32_t first_line;
  int includer;  // index of the including map, -1 for none
  uint8_t system_header;
  uint8_t column_bits;
};

// A run of tokens whose spelling locations follow one another (or stay the
// same) and which share one definition location is kept as one entry, so a
// long argument passed down many nested calls costs each map no more than
// its own tokens.
struct lmap_macro_run {
  uint32_t first;  // token index
  uint32_t count;
  lmap_location spelling;  // of the first; each later one adds step
  lmap_location definition;
  uint8_t step;  // 0 or 1
};

struct lmap_macro_part {
  const lmap_macro_node *node;
  uint32_t tokens;
  lmap_location *locations;  // per token outside the run: spelling, then definition location
  lmap_location expansion;
  lmap_macro_run run;
};

struct lmap_map {
  lmap_location start;
  uint8_t reason;
  union {
    lmap_ordinary_part ordinary;
    lmap_macro_part macro;
  };
};

struct lmap_array {
  lmap_map *maps;
  uint32_t allocated;
  uint32_t used;
  uint32_t cache;
};

struct lmap_adhoc_entry {
  lmap_location location;
  void *data;
};

using lmap_realloc_fn = void *(*)(void *block, std::size_t size);
using lmap_round_size_fn = std::size_t (*)(std::size_t wanted);

struct lmap_table {
  lmap_array ordinary;
  lmap_array macro;
  uint32_t depth;
  bool trace_includes;
  lmap_location highest_location;
  lmap_location highest_line;
  uint32_t column_hint;
  lmap_realloc_fn reallocator;   // none: realloc_or_exit
  lmap_round_size_fn round_size;  // none: the wanted size
  hash_table *adhoc_hash;
  uint32_t adhoc_used;
  uint32_t adhoc_allocated;
  lmap_adhoc_entry *adhoc_entries;
};

struct lmap_statistics {
  int64_t ordinary_allocated;
  int64_t ordinary_used;
  int64_t ordinary_allocated_size;
  int64_t ordinary_used_size;
  int64_t macros_expanded;
  int64_t macro_tokens;
  int64_t macro_used;
  int64_t macro_allocated_size;
  int64_t macro_used_size;
  int64_t macro_locations_size;
  int64_t duplicated_locations_size;
};

struct lmap_expanded {
  const char *file;
  int line;
  int column;
  bool system_header;
};

// Advanced by the preprocessor's macro expansion, read by the statistics.
extern uint32_t macro_tokens_pushed;
extern uint32_t macros_expanded;

// The process-wide table the message module decodes with.
extern lmap_table line_table;

inline bool lmap_is_adhoc(lmap_location location) { return (location & LMAP_ADHOC_BIT) != 0; }
inline bool lmap_is_reserved(lmap_location location) { return location < LMAP_RESERVED_LOCATION_COUNT; }

void lmap_table_init(lmap_table *table);
lmap_map *lmap_allocate_map(lmap_table *table, int reason);
const lmap_map *lmap_add_ordinary_map(lmap_table *table, int reason, uint8_t system_header, const char *file,
                                      uint32_t line);
void lmap_report_unclosed_files(lmap_table *table);
lmap_location lmap_start_line(lmap_table *table, uint32_t line, uint32_t column_hint);
lmap_location lmap_column_position(lmap_table *table, uint32_t column);
lmap_location lmap_position_in_map(const lmap_map *map, uint32_t line, uint32_t column);
bool lmap_has_macro_maps(const lmap_table *table);
const lmap_map *lmap_enter_macro_map(lmap_table *table, const lmap_macro_node *node, lmap_location expansion,
                                     uint32_t tokens);
// The same, with the tokens of `run` mapped at once; the others are added one by one.
const lmap_map *lmap_enter_macro_map_with_run(lmap_table *table, const lmap_macro_node *node,
                                              lmap_location expansion, uint32_t tokens, const lmap_macro_run &run);
lmap_location lmap_add_macro_token(const lmap_map *map, uint32_t token, lmap_location spelling,
                                   lmap_location definition);
const lmap_map *lmap_find_map(lmap_table *table, lmap_location location);
bool lmap_is_macro_map(const lmap_map *map);
bool lmap_is_macro_location(const lmap_table *table, lmap_location location);
lmap_location lmap_macro_expansion_point(lmap_table *table, lmap_location location, const lmap_map **map);
lmap_location lmap_resolve_location(lmap_table *table, lmap_location location, int kind, const lmap_map **map);
lmap_location lmap_unwind_toward_expansion(lmap_table *table, lmap_location location, const lmap_map **map);
lmap_location lmap_unwind_to_real_location(lmap_table *table, lmap_location location, const lmap_map **map);
lmap_expanded lmap_expand_location(lmap_table *table, const lmap_map *map, lmap_location location);
int lmap_expansion_line(lmap_table *table, lmap_location location);
const char *lmap_expansion_file(lmap_table *table, lmap_location location);
const char *lmap_macro_name(const lmap_map *map);
int lmap_in_system_header(lmap_table *table, lmap_location location);
int lmap_compare_locations(lmap_table *table, lmap_location first, lmap_location second);
lmap_location lmap_combine_adhoc(lmap_table *table, lmap_location location, void *data);
lmap_location lmap_adhoc_locus(const lmap_table *table, lmap_location location);
void *lmap_adhoc_data(const lmap_table *table, lmap_location location);
uint32_t lmap_adhoc_hash(const void *entry);
int lmap_adhoc_equal(const void *entry, const void *key);
int lmap_adhoc_rebase(void **slot, void *offset);
void lmap_rebuild_adhoc_hash(lmap_table *table);
void lmap_free_adhoc_hash(lmap_table *table);
void lmap_gather_statistics(const lmap_table *table, lmap_statistics *out);
void lmap_dump_map(std::FILE *stream, const lmap_table *table, uint32_t index, bool macro);
void lmap_dump_location(lmap_table *table, lmap_location location, std::FILE *stream);
void lmap_dump_table(std::FILE *stream, const lmap_table *table, uint32_t ordinary_count, uint32_t macro_count);

// The line of the last location an ordinary map covers.
uint32_t lmap_last_line(const lmap_table *table, const lmap_map *map);

// The plain location of an ad-hoc one (others unchanged).
lmap_location lmap_plain_location(const lmap_table *table, lmap_location location);
